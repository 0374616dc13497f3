#pragma once
// What tells the user that a reminder is due, besides the window coming back: the urgency hint,
// the desktop's notice, and the moment during which stray input is dropped.
#include "platform/Application.h"
#include "platform/Notifier.h"
#include "reminder/DateTime.h"
#include "window/InputHold.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QWidget;

namespace vigla {

class Attention : public QObject
{
    Q_OBJECT

public:
    // How long input is dropped after the window comes back.
    static constexpr int HoldMs = 1000;

    // `focus` is the field that takes the keyboard when the window comes back.
    Attention(TApplication& application, QWidget* focus, std::unique_ptr<Notifier> notifier, QObject* parent = nullptr);
    ~Attention() override;

    // The reminder fired and the window was asked back (`back`: whether it was folded or hidden
    // and came back); `due` is its moment, `now` the firing's. The urgency and the notice come at
    // every firing; the held second and the focus on the message only for a window that came back,
    // since a window that was up may have someone typing in it.
    void call(const QString& message, DateValue due, DateValue now, TApplication::Return back);

    // The program ends: every notice it showed is withdrawn. Returns once the server has taken
    // them all, the event loop running meanwhile, or after EndMs when it does not answer.
    void end();
    static constexpr int EndMs = 2000;

    const InputHold& hold() const { return hold_; }
    Notifier& notifier() const { return *notifier_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void withdraw();
    void takeFocus();

    TApplication& application_;
    QPointer<QWidget> focus_;
    const std::unique_ptr<Notifier> notifier_;
    InputHold hold_;
    bool noticeShown_ = false;
};

} // namespace vigla
