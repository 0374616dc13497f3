#include "window/InputHold.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QWidget>
#include <QWindow>

namespace vigla {

InputHold::InputHold(QObject* parent)
    : QObject(parent)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        QCoreApplication::instance()->removeEventFilter(this);
        // A dead key pressed in the hold must not make the first key after it an accented letter.
        resetComposing();
    });
    keyboardSeen_ = QGuiApplication::focusWindow() != nullptr;
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
        if (focus)
            keyboardSeen_ = true;
    });
}

void InputHold::resetComposing() const
{
    // Qt's Wayland input context resets through the seat's keyboard and crashes where the
    // compositor has none (a headless one). Without the keyboard's focus ever, no key has come to
    // be composed.
    if (QGuiApplication::platformName() == QLatin1String("wayland") && !keyboardSeen_)
        return;
    QGuiApplication::inputMethod()->reset();
}

void InputHold::start(QWidget* window, int ms)
{
    window_ = window;
    QCoreApplication::instance()->removeEventFilter(this);
    QCoreApplication::instance()->installEventFilter(this);
    resetComposing();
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
    // Text an input method composed (a dead key and a letter, ibus, fcitx) and text dropped arrive
    // without a key press of their own.
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        if (held(watched))
            return true;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool InputHold::held(QObject* receiver) const
{
    if (!window_)
        return false;
    if (auto* widget = qobject_cast<QWidget*>(receiver))
        return widget->window() == window_;
    if (auto* window = qobject_cast<QWindow*>(receiver))
        return window == window_->windowHandle();
    // A menu action's shortcut: it only fires for the active window.
    if (qobject_cast<QAction*>(receiver))
        return QApplication::activeWindow() == window_;
    return false;
}

} // namespace vigla
