#pragma once
// For a moment after the window comes back by itself, input meant for another window must not act
// on it: keys, clicks, composed text and drops are dropped, as browsers hold their prompts' buttons.
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace vigla {

class InputHold : public QObject
{
    Q_OBJECT

public:
    explicit InputHold(QObject* parent = nullptr);

    // Drops the input reaching `window` for the next `ms` milliseconds. Other windows (a report
    // shown at the same moment) are left alone.
    void start(QWidget* window, int ms);
    bool isOn() const { return timer_.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool held(QObject* receiver) const;
    void resetComposing() const;

    QTimer timer_;
    QPointer<QWidget> window_;
    bool keyboardSeen_ = false;
};

} // namespace vigla
