#pragma once
// A timer that ticks once per interval in step with the wall clock: each tick is set for just
// after the next whole interval, so a clock shown from it changes when the second changes, and
// after a suspend or a change of the system clock the next tick finds its step again.
#include <QObject>
#include <QTimer>

namespace vigla {

class TTimer : public QObject
{
    Q_OBJECT

signals:
    void timeout();

public:
    explicit TTimer(QObject* parent = nullptr);
    void setInterval(int milliseconds);
    int interval() const { return interval_; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    // Milliseconds from a wall-clock time to the tick after it.
    static int delayFrom(qint64 msecsSinceEpoch, int interval);

private:
    void schedule();
    void fire();

    QTimer timer_;
    int interval_ = 1000;
    bool enabled_ = false;
};

} // namespace vigla
