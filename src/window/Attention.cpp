#include "window/Attention.h"

#include "window/MaskEdit.h"
#include "window/Messages.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <utility>

namespace vigla {

Attention::Attention(TApplication& application, QWidget* focus, std::unique_ptr<Notifier> notifier, QObject* parent)
    : QObject(parent)
    , application_(application)
    , focus_(focus)
    , notifier_(notifier ? std::move(notifier) : std::make_unique<DBusNotifier>(noticeAction()))
{
    // The user asked for the window: brought to the front even where it was up behind others, with
    // the token of the user's click, which is what lets a Wayland compositor give it the focus.
    connect(notifier_.get(), &Notifier::activated, this, [this](const QString& activationToken) {
        application_.restore(true, {}, activationToken);
        withdraw();
    });
}

Attention::~Attention()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

void Attention::call(const QString& message, DateValue due, DateValue now, TApplication::Return back)
{
    if (QWidget* window = application_.mainWindow())
        QApplication::alert(window);
    notifier_->notify(QStringLiteral("Vigla"), reminderNotice(message, (now - due) * 86400.0));
    if (!noticeShown_) {
        noticeShown_ = true;
        QCoreApplication::instance()->installEventFilter(this);
    }
    if (back == TApplication::Return::CameBack) {
        hold_.start(application_.mainWindow(), HoldMs);
        takeFocus();
    }
}

void Attention::takeFocus()
{
    const QWidget* window = application_.mainWindow();
    if (!focus_ || !window)
        return;
    // A masked field left changed and incomplete keeps the focus: leaving it would be refused and
    // reported, a report the user did not cause.
    if (const auto* masked = qobject_cast<const TMaskEdit*>(window->focusWidget()); masked && masked->holdsFocus())
        return;
    focus_->setFocus(Qt::OtherFocusReason);
}

void Attention::withdraw()
{
    if (!noticeShown_)
        return;
    noticeShown_ = false;
    QCoreApplication::instance()->removeEventFilter(this);
    notifier_->withdraw();
}

void Attention::end()
{
    noticeShown_ = true;
    withdraw();
    if (notifier_->idle())
        return;
    QEventLoop loop;
    connect(notifier_.get(), &Notifier::becameIdle, &loop, &QEventLoop::quit);
    QTimer::singleShot(EndMs, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Attention::eventFilter(QObject* watched, QEvent* event)
{
    // The user is back at the window when it acts on it or turns to it, once the window's own
    // return (and the input held with it) is over.
    const QWidget* window = application_.mainWindow();
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (window && widget && widget->window() == window && !hold_.isOn()) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::WindowActivate:
            withdraw();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vigla
