/*
 * The constructor opens a pipe, publishes its write end in a file-wide atomic and only then
 * installs the handlers, so that a handler finds a descriptor to write to. Its byte wakes the
 * notifier, which emits received(). The destructor restores the default actions before it
 * withdraws the number.
 */
#include "platform/EndSignals.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vigla {

namespace {

constexpr std::array Ending { SIGTERM, SIGHUP, SIGINT };
std::atomic<int> writeEnd { -1 };

extern "C" void onEndSignal(int)
{
    // write may change errno under the code that was interrupted.
    const int saved = errno;
    // Full pipe: a byte is already waiting, which is all the loop needs.
    (void)!::write(writeEnd.load(), "x", 1);
    errno = saved;
}

} // namespace

EndSignals::EndSignals(QObject* parent)
    : QObject(parent)
{
    int ends[2];
    // Non-blocking, so that neither a full pipe stalls the handler nor an empty one the draining
    // loop.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the signals keep their default: the program still ends, only less tidily
    read_.reset(ends[0]);
    write_.reset(ends[1]);
    writeEnd = write_.get();
    notifier_ = new QSocketNotifier(read_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char bytes[64];
        // Emptied first: three signals already waiting give one received().
        while (::read(read_.get(), bytes, sizeof bytes) > 0) { }
        emit received();
    });
    struct sigaction action
    {
    };
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : Ending)
        ::sigaction(signal, &action, nullptr);
}

EndSignals::~EndSignals()
{
    if (!write_)
        return;
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : Ending)
        ::sigaction(signal, &action, nullptr);
    writeEnd = -1;
}

} // namespace vigla
