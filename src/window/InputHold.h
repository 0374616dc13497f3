#pragma once
// For a moment after the window comes back by itself, keys and clicks meant for another window
// must not act on it: they are dropped, as browsers hold their prompts' buttons.
#include <QObject>
#include <QTimer>

namespace vigla {

class InputHold : public QObject
{
    Q_OBJECT

public:
    explicit InputHold(QObject* parent = nullptr);

    // Drops the program's key presses and clicks for the next `ms` milliseconds.
    void start(int ms);
    bool isOn() const { return timer_.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTimer timer_;
};

} // namespace vigla
