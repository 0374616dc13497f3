#include "window/SoundStop.h"

#include "window/InputHold.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <utility>

namespace vigla {

SoundStop::SoundStop(QWidget* window, const InputHold& hold, std::function<void()> stop, QObject* parent)
    : QObject(parent)
    , window_(window)
    , hold_(hold)
    , stop_(std::move(stop))
{
}

SoundStop::~SoundStop()
{
    disarm();
}

void SoundStop::arm()
{
    if (armed_)
        return;
    armed_ = true;
    // Before the input hold's own filter, which is older: application filters run newest first.
    QCoreApplication::instance()->installEventFilter(this);
}

void SoundStop::disarm()
{
    if (!armed_)
        return;
    armed_ = false;
    QCoreApplication::instance()->removeEventFilter(this);
}

bool SoundStop::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride: // a key that is a shortcut reaches no widget as a press
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        break;
    default:
        return false;
    }
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (!armed_ || !window_ || !widget || widget->window() != window_ || hold_.isOn())
        return false;
    disarm();
    stop_();
    // The touch goes on to do what it does: stopping the sound is all it adds.
    return false;
}

} // namespace vigla
