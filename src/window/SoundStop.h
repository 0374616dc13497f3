#pragma once
// The alarm's sound stopped as every alarm's is: by the user's first key or click in the window,
// once the input held at the window's return is over (that input was not meant for it).
#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace vigla {

class InputHold;

class SoundStop : public QObject
{
    Q_OBJECT

public:
    SoundStop(QWidget* window, const InputHold& hold, std::function<void()> stop, QObject* parent = nullptr);
    ~SoundStop() override;

    // A sound has started: the next touch stops it.
    void arm();
    // Nothing is playing that a touch should stop.
    void disarm();
    bool armed() const { return armed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    const InputHold& hold_;
    const std::function<void()> stop_;
    bool armed_ = false;
};

} // namespace vigla
