#include "platform/Timer.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace vigla {

namespace {

// Qt's timers have millisecond grain and may come early by less than that: the fallback aims past
// the whole second, so the clock read in the tick is already in the new second.
constexpr int Lead = 2;

// The clock the window reads, as a timer descriptor measures it.
qint64 nowNanos()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

itimerspec at(qint64 msecs)
{
    itimerspec when {};
    qint64 seconds = msecs / 1000;
    qint64 rest = msecs % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    when.it_value.tv_sec = static_cast<time_t>(seconds);
    when.it_value.tv_nsec = static_cast<long>(rest * 1'000'000);
    return when;
}

// Whether the clock was set (or jumped at a resume) since the tick was armed: with CANCEL_ON_SET the
// read fails with ECANCELED then, and the descriptor stays armed.
bool readClockSet(int fd)
{
    std::uint64_t expirations = 0;
    return read(fd, &expirations, sizeof expirations) < 0 && errno == ECANCELED;
}

} // namespace

TTimer::TTimer(QObject* parent)
    : QObject(parent)
{
    fallback_.setSingleShot(true);
    fallback_.setTimerType(Qt::PreciseTimer);
    connect(&fallback_, &QTimer::timeout, this, &TTimer::fire);

    tickFd_.reset(timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!tickFd_)
        return;
    tickNotifier_ = std::make_unique<QSocketNotifier>(tickFd_.get(), QSocketNotifier::Read);
    tickNotifier_->setEnabled(false);
    connect(tickNotifier_.get(), &QSocketNotifier::activated, this, &TTimer::tickReady);
}

TTimer::~TTimer() = default;

void TTimer::setInterval(int milliseconds)
{
    interval_ = milliseconds > 0 ? milliseconds : 1;
    if (enabled_)
        schedule();
}

void TTimer::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (enabled_) {
        schedule();
        return;
    }
    fallback_.stop();
    if (isPrecise()) {
        const itimerspec off {};
        timerfd_settime(tickFd_.get(), 0, &off, nullptr);
        tickNotifier_->setEnabled(false);
    }
}

qint64 TTimer::nextTick(qint64 msecsSinceEpoch, int interval)
{
    const qint64 into = ((msecsSinceEpoch % interval) + interval) % interval;
    return msecsSinceEpoch - into + interval;
}

void TTimer::schedule()
{
    if (!isPrecise()) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        fallback_.start(static_cast<int>(nextTick(now, interval_) - now) + Lead);
        return;
    }
    arm(nextTick(nowNanos() / 1'000'000, interval_));
}

void TTimer::arm(qint64 dueMsecs)
{
    // The tick's own descriptor carries CANCEL_ON_SET: a set of the clock, or its jump at a resume,
    // wakes it at once whichever way the clock moved. A set that lands before it is armed again
    // wakes nothing, so the clock is read once more after arming and the tick aimed anew if it went
    // back; a set forward has already made the armed time pass.
    for (;;) {
        due_ = dueMsecs;
        const itimerspec when = at(dueMsecs);
        timerfd_settime(tickFd_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr);
        const qint64 next = nextTick(nowNanos() / 1'000'000, interval_);
        if (next >= dueMsecs)
            break;
        dueMsecs = next;
    }
    tickNotifier_->setEnabled(true);
}

void TTimer::tickReady()
{
    const bool clockSet = readClockSet(tickFd_.get());
    if (!enabled_)
        return;
    if (clockSet) {
        fire();
        return;
    }
    // The window reads this same clock: it must already show the second the tick is for. If it
    // does not (the clock went back, or a clock translated in user space woke us early), the tick
    // waits for the next whole interval as the clock now reads it.
    const qint64 now = nowNanos();
    if (now < due_ * 1'000'000) {
        arm(nextTick(now / 1'000'000, interval_));
        return;
    }
    fire();
}

void TTimer::fire()
{
    // Rescheduled first: a handler that runs a nested event loop still gets its next tick.
    schedule();
    emit timeout();
}

} // namespace vigla
