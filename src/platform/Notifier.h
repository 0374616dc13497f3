#pragma once
// The desktop's notifications: one of ours shown at a time, withdrawn on request, and word when
// the user picks it.
#include <QList>
#include <QObject>
#include <QString>

namespace vigla {

class Notifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Shows the notice, in place of the one still shown.
    virtual void notify(const QString& summary, const QString& body) = 0;
    // Takes away every notice shown, and those still on their way; nothing when none is shown.
    virtual void withdraw() = 0;
    // Whether nothing sent is still unanswered: once it holds after withdraw(), the server has
    // taken every notice away.
    virtual bool idle() const { return true; }

signals:
    // idle() holds again.
    void becameIdle();
    // The user picked the notice (its default action). `activationToken` is the desktop's token for
    // that click, which lets the window take the front (xdg-activation); empty when none came.
    void activated(const QString& activationToken);
    // The user closed the notice without picking it.
    void dismissed();
};

// Through org.freedesktop.Notifications on the session bus. Every call is asynchronous, and a bus
// or a service that is not there is no failure: there is simply no notice.
class DBusNotifier final : public Notifier
{
    Q_OBJECT

public:
    // actionLabel: the words of the notice's one action, which brings the window back.
    explicit DBusNotifier(const QString& actionLabel, QObject* parent = nullptr);

    void notify(const QString& summary, const QString& body) override;
    void withdraw() override;
    bool idle() const override { return pending_ == 0; }

private slots:
    void onActivationToken(uint id, const QString& token);
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    void show(int number, const QString& summary, const QString& body, bool markup);
    void close(uint id);
    // Counts a call's answer; the last one outstanding makes the notifier idle.
    void answered();

    const QString actionLabel_;
    uint shown_ = 0; // the server's id of our notice, 0 for none
    QList<uint> open_; // every notice the server showed for us and has not taken away
    int sent_ = 0; // calls to notify(), so that a late answer to an old one is known
    int withdrawnAt_ = 0; // the value of sent_ at the last withdraw()
    int pending_ = 0; // calls sent and not answered yet
    uint tokenOf_ = 0; // the notice the last activation token came for
    QString token_; // that token, until the action it comes before
};

} // namespace vigla
