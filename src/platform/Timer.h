#pragma once
// A timer that ticks once per interval in step with the wall clock: each tick comes when the clock
// reaches the next whole interval, so a clock shown from it changes when the second changes, and
// a change of the system clock or a resume from suspend brings a tick at once.
#include "reminder/UniqueFd.h"

#include <QObject>
#include <QTimer>
#include <memory>

class QSocketNotifier;

namespace vigla {

class TTimer : public QObject
{
    Q_OBJECT

signals:
    void timeout();

public:
    explicit TTimer(QObject* parent = nullptr);
    ~TTimer() override;
    void setInterval(int milliseconds);
    int interval() const { return interval_; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    // The first whole interval after a wall-clock time, in milliseconds since the epoch.
    static qint64 nextTick(qint64 msecsSinceEpoch, int interval);
    // Whether the ticks come from timer descriptors (else from Qt's timer, a little late on purpose).
    bool isPrecise() const { return bool(tickFd_); }

private:
    void schedule();
    void arm(qint64 dueMsecs);
    void fire();
    void tickReady();

    UniqueFd tickFd_; // declared before its notifier, so the notifier goes first
    std::unique_ptr<QSocketNotifier> tickNotifier_;
    qint64 due_ = 0; // the tick armed, milliseconds since the epoch
    QTimer fallback_;
    int interval_ = 1000;
    bool enabled_ = false;
};

} // namespace vigla
