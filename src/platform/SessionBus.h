#pragma once
// Whether the session bus answers, judged before anything in the process can connect to it. Qt's
// accessibility bridge, its GTK theme (GVfs through GLib) and the notifications all wait for the
// bus on the window's thread without a bound: a bus that accepts and never answers (a hung
// dbus-daemon) would keep the window from ever coming. Judged first, such a bus is given up for
// this process, and all of them find no bus at once.
#include <chrono>

namespace vigla {

class SessionBusCheck
{
public:
    // How long the bus has, from the start of the check, to answer Hello.
    static constexpr std::chrono::milliseconds AnswerBound { 500 };

    // Opens a connection to the address, each of its entries in turn as libdbus does, and says
    // whether the bus answered Hello within the bound.
    static bool answers(const char* address, std::chrono::milliseconds bound);

    // Judges DBUS_SESSION_BUS_ADDRESS and gives the bus up when it did not answer; false then. To be
    // called while the process has one thread: giving up changes the environment.
    static bool settle();
};

} // namespace vigla
