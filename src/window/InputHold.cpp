#include "window/InputHold.h"

#include <QCoreApplication>
#include <QEvent>

namespace vigla {

InputHold::InputHold(QObject* parent)
    : QObject(parent)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { QCoreApplication::instance()->removeEventFilter(this); });
}

void InputHold::start(int ms)
{
    QCoreApplication::instance()->removeEventFilter(this);
    QCoreApplication::instance()->installEventFilter(this);
    timer_.start(ms);
}

bool InputHold::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    // A shortcut (Alt+O) is matched before its key press is delivered: it is stopped on its own.
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace vigla
