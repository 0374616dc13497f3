#pragma once
// Whether the session bus answers at all, asked on a thread of its own while the application
// starts. Qt's accessibility bridge connects to the bus on the window's thread, the first time a
// widget is named, and waits for the bus without a bound: a bus that accepts and never answers
// (a hung dbus-daemon) would keep the window from ever coming. Asked first here, such a bus is
// given up for this process, and the bridge and the notifications find no bus at once.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace vigla {

class SessionBusCheck
{
public:
    // How long the bus has, from the check's start, to answer the opening of a connection.
    static constexpr std::chrono::milliseconds kAnswerBound { 500 };

    // Reads DBUS_SESSION_BUS_ADDRESS and starts asking the bus.
    SessionBusCheck();
    ~SessionBusCheck();
    SessionBusCheck(const SessionBusCheck&) = delete;
    SessionBusCheck& operator=(const SessionBusCheck&) = delete;

    // Before anything asks the bus on this thread: waits for the answer, at most until kAnswerBound
    // after the start, and gives the bus up for this process when none came.
    void settle();
    // What settle() found: false only for a bus that was asked and did not answer.
    bool answered() const { return answered_; }
    // The address given up for this process, empty when none was: the programs a reminder starts
    // get it back, since the session they run in is the user's, not ours.
    static std::string givenUpAddress();

    // The first Unix socket of a D-Bus address ("unix:path=..." or "unix:abstract=..."), as a
    // sockaddr_un path (a leading NUL for an abstract one); empty when the address names none.
    static std::string unixSocketOf(const std::string& address);
    // Sends the opening of the authentication on the socket and waits until the bus says anything
    // (true) or the deadline passes (false).
    static bool answers(const std::string& socketPath, std::chrono::steady_clock::time_point deadline);

private:
    std::string socket_;
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<bool> heard_ { false };
    std::thread thread_;
    bool answered_ = true;
};

} // namespace vigla
