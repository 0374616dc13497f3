#include "platform/Timer.h"

#include <QDateTime>

namespace vigla {

namespace {
// Past the whole second, so the clock read in the tick is already in the new second.
constexpr int Lead = 2;
} // namespace

TTimer::TTimer(QObject* parent)
    : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TTimer::fire);
}

void TTimer::setInterval(int milliseconds)
{
    interval_ = milliseconds > 0 ? milliseconds : 1;
    if (enabled_)
        schedule();
}

void TTimer::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (enabled_)
        schedule();
    else
        timer_.stop();
}

int TTimer::delayFrom(qint64 msecsSinceEpoch, int interval)
{
    const qint64 into = ((msecsSinceEpoch % interval) + interval) % interval;
    return static_cast<int>(interval - into) + Lead;
}

void TTimer::schedule()
{
    timer_.start(delayFrom(QDateTime::currentMSecsSinceEpoch(), interval_));
}

void TTimer::fire()
{
    // Rescheduled first: a handler that runs a nested event loop still gets its next tick.
    schedule();
    emit timeout();
}

} // namespace vigla
