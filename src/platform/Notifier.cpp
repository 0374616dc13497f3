#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace vigla {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(Service, Path, Interface, method);
}

} // namespace

DBusNotifier::DBusNotifier(const QString& actionLabel, QObject* parent)
    : Notifier(parent)
    , actionLabel_(actionLabel)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // A server of the protocol's 1.2 sends the click's activation token just before its action.
    bus.connect(
        QString(), Path, Interface, QStringLiteral("ActivationToken"), this, SLOT(onActivationToken(uint, QString)));
    bus.connect(
        QString(), Path, Interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(
        QString(), Path, Interface, QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
}

void DBusNotifier::notify(const QString& summary, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const int number = ++sent_;
    // Asked each time: the server may have been replaced since the last notice, and a server that
    // reads markup would take a message's & and < for it.
    ++pending_;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [this, number, summary, body](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QStringList> reply = *w;
            // Withdrawn or replaced before it was sent: nothing to show.
            if (number > withdrawnAt_ && number == sent_)
                show(number, summary, body, !reply.isError() && reply.value().contains(QStringLiteral("body-markup")));
            answered();
        });
}

void DBusNotifier::show(int number, const QString& summary, const QString& body, bool markup)
{
    QDBusMessage message = call(QStringLiteral("Notify"));
    const QVariantMap hints { { QStringLiteral("urgency"), QVariant::fromValue(uchar(2)) },
        { QStringLiteral("desktop-entry"), QStringLiteral("vigla") } };
    message << QStringLiteral("Vigla") << shown_ << QStringLiteral("vigla") << summary
            << (markup ? body.toHtmlEscaped() : body) << QStringList { QStringLiteral("default"), actionLabel_ }
            << hints << 0; // a critical notice stays until it is answered or withdrawn
    ++pending_;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, number](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (!reply.isError()) {
            const uint id = reply.value();
            if (!open_.contains(id))
                open_.append(id);
            // Withdrawn before the server answered: the notice goes as soon as it has its id.
            if (number <= withdrawnAt_)
                close(id);
            else if (number == sent_)
                shown_ = id;
        }
        answered();
    });
}

void DBusNotifier::withdraw()
{
    withdrawnAt_ = sent_;
    for (const uint id : QList<uint>(open_))
        close(id);
    shown_ = 0;
}

void DBusNotifier::close(uint id)
{
    open_.removeAll(id);
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << id;
    ++pending_;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        answered();
    });
}

void DBusNotifier::answered()
{
    if (--pending_ == 0)
        emit becameIdle();
}

void DBusNotifier::onActivationToken(uint id, const QString& token)
{
    // The signals can concern other programs' notices too, and 0 means none of ours is shown.
    if (id == 0 || id != shown_)
        return;
    tokenOf_ = id;
    token_ = token;
}

void DBusNotifier::onActionInvoked(uint id, const QString& action)
{
    // A token is for the one click it came with, never for a later one.
    const QString token = id == tokenOf_ ? token_ : QString();
    // Forgotten whichever notice the action was for, so a second action without a new token emits
    // an empty one.
    tokenOf_ = 0;
    token_.clear();
    if (id != 0 && id == shown_ && action == QLatin1String("default"))
        emit activated(token);
}

void DBusNotifier::onNotificationClosed(uint id, uint reason)
{
    open_.removeAll(id);
    if (id != shown_ || id == 0)
        return;
    shown_ = 0;
    // 2: dismissed by the user, as the protocol numbers it.
    if (reason == 2)
        emit dismissed();
}

} // namespace vigla
