#pragma once
// The text cursor stops blinking after a while without input, as the desktop's own toolkits do,
// and blinks again at the next key or click: an idle window then wakes for nothing but its clock.
#include <QObject>
#include <QTimer>

namespace vigla {

class CursorBlink : public QObject
{
public:
    // Watches the whole application's input from now on.
    explicit CursorBlink(int idleMilliseconds = 10'000, QObject* parent = nullptr);
    ~CursorBlink() override;
    bool isBlinking() const { return blinking_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stop();

    QTimer idle_;
    int flashTime_; // the desktop's blink period, restored at each input
    bool blinking_ = true;
};

} // namespace vigla
