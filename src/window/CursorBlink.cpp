/*
 * Sets the application's cursor flash time to 0 when a single-shot timer runs out without input,
 * and puts back the period read at construction when the application-wide event filter next sees a
 * key, click or wheel turn.
 */
#include "window/CursorBlink.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace vigla {

CursorBlink::CursorBlink(int idleMilliseconds, QObject* parent)
    : QObject(parent)
    , flashTime_(QGuiApplication::styleHints()->cursorFlashTime())
{
    idle_.setSingleShot(true);
    idle_.setInterval(idleMilliseconds);
    connect(&idle_, &QTimer::timeout, this, &CursorBlink::stop);
    qApp->installEventFilter(this);
    idle_.start();
}

CursorBlink::~CursorBlink()
{
    // While stopped, the application's period is 0 and would outlast this object.
    if (!blinking_)
        QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
}

bool CursorBlink::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        // A line edit follows the application's blink period at once, and shows its cursor
        // steadily while the period is 0.
        if (!blinking_) {
            blinking_ = true;
            QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
        }
        // Starts the whole wait over: with 10000 ms, keys at 0 s and 9 s put the stop at 19 s.
        idle_.start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CursorBlink::stop()
{
    blinking_ = false;
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

} // namespace vigla
