#include "window/WallTimer.h"

#include <QDateTime>

namespace vigla {

namespace {
// Past the whole second, so the clock read in the tick is already in the new second.
constexpr int Lead = 2;
} // namespace

WallTimer::WallTimer(QObject* parent)
    : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &WallTimer::fire);
}

void WallTimer::setInterval(int milliseconds)
{
    interval_ = milliseconds > 0 ? milliseconds : 1;
    if (enabled_)
        schedule();
}

void WallTimer::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (enabled_)
        schedule();
    else
        timer_.stop();
}

int WallTimer::delayFrom(qint64 msecsSinceEpoch, int interval)
{
    const qint64 into = ((msecsSinceEpoch % interval) + interval) % interval;
    return static_cast<int>(interval - into) + Lead;
}

void WallTimer::schedule()
{
    timer_.start(delayFrom(QDateTime::currentMSecsSinceEpoch(), interval_));
}

void WallTimer::fire()
{
    // Rescheduled first: a handler that runs a nested event loop still gets its next tick.
    schedule();
    emit timeout();
}

} // namespace vigla
