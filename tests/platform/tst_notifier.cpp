// The real notifier against the tests' own notification server (tests/e2e/notifyd.py) on a private
// session bus (with-notifyd.sh): a click's activation token comes with the click it was sent for,
// and with no other.
#include "platform/Notifier.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <csignal>

using vigla::DBusNotifier;
using vigla::Notifier;

namespace {

// The server's record: one JSON object a line, for each call and click.
int recorded(const QString& path, const QByteArray& call)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count("\"call\": \"" + call + "\"")) : 0;
}

// The tokens the server sent with its clicks, in order; empty for a click without one.
QStringList clicksMade(const QString& path)
{
    QStringList tokens;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return tokens;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value("call").toString() == "ActionInvoked")
            tokens << entry.value("token").toString();
    }
    return tokens;
}

// The ids the server recorded for a call, in order.
QList<uint> idsOf(const QString& path, const QString& call)
{
    QList<uint> ids;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return ids;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value("call").toString() == call)
            ids << uint(entry.value("id").toInt());
    }
    return ids;
}

} // namespace

class TestNotifier : public QObject
{
    Q_OBJECT

private slots:
    // Clicks as a server of today makes them ('t': its token, then the action) or as an older one
    // does ('p': the action alone): each activation carries its own click's token, or none.
    void aClickHandsOnItsOwnToken_data()
    {
        QTest::addColumn<QString>("clicks");
        QTest::newRow("a click with its token") << "t";
        QTest::newRow("each click its own token") << "tt";
        QTest::newRow("no token from an older server") << "p";
        QTest::newRow("a click without one does not reuse the last") << "tp";
    }
    void aClickHandsOnItsOwnToken()
    {
        QFETCH(QString, clicks);
        const QString record = qEnvironmentVariable("NOTIFYD_RECORD");
        const auto server = pid_t(qEnvironmentVariableIntValue("NOTIFYD_PID"));
        QVERIFY2(server > 0 && !record.isEmpty(), "run it with with-notifyd.sh");

        DBusNotifier notifier(QStringLiteral("Apri"));
        QSignalSpy spy(&notifier, &Notifier::activated);
        const int before = recorded(record, "Notify");
        notifier.notify(QStringLiteral("Vigla"), QStringLiteral("Caff\u00e8"));
        QTRY_COMPARE_WITH_TIMEOUT(recorded(record, "Notify"), before + 1, 20000);
        // The server answered Notify before any click: the bus keeps a sender's messages in order.
        for (int i = 0; i < clicks.size(); ++i) {
            ::kill(server, clicks[i] == 't' ? SIGUSR1 : SIGUSR2);
            QTRY_COMPARE_WITH_TIMEOUT(spy.size(), i + 1, 20000);
        }
        // The tokens the server sent with this row's clicks, as it recorded them.
        QStringList sent = clicksMade(record);
        sent = sent.mid(sent.size() - clicks.size());
        QStringList seen;
        for (qsizetype i = 0; i < clicks.size(); ++i) {
            QCOMPARE(sent[i].isEmpty(), clicks[i] == 'p');
            QCOMPARE(spy.at(i).size(), 1); // the activation says which token it has
            seen << spy.at(i).at(0).toString();
        }
        QCOMPARE(seen, sent);
    }

    // Withdrawn at once, or once the server has answered with the notice's id, and
    // withdrawn after a second notice took the first one's place: the server is left with none of
    // ours, and the notifier says when it has heard back on everything it sent.
    void everyNoticeIsWithdrawn_data()
    {
        QTest::addColumn<int>("notices");
        QTest::addColumn<bool>("waitForTheFirst");
        QTest::newRow("withdrawn at once") << 1 << false;
        QTest::newRow("withdrawn once shown") << 1 << true;
        QTest::newRow("two, the second in the first's place") << 2 << true;
    }
    void everyNoticeIsWithdrawn()
    {
        QFETCH(int, notices);
        QFETCH(bool, waitForTheFirst);
        const QString record = qEnvironmentVariable("NOTIFYD_RECORD");
        QVERIFY2(!record.isEmpty(), "run it with with-notifyd.sh");
        const qsizetype before = idsOf(record, "Notify").size();

        DBusNotifier notifier(QStringLiteral("Apri"));
        QSignalSpy idle(&notifier, &Notifier::becameIdle);
        for (int i = 0; i < notices; ++i) {
            notifier.notify(QStringLiteral("Vigla"), QStringLiteral("Avviso %1").arg(i));
            if (waitForTheFirst)
                QTRY_VERIFY_WITH_TIMEOUT(notifier.idle(), 20000);
        }
        QVERIFY(waitForTheFirst || !notifier.idle());
        notifier.withdraw();
        QTRY_VERIFY_WITH_TIMEOUT(notifier.idle(), 20000);
        QVERIFY(idle.size() >= 1);
        const QList<uint> shown = idsOf(record, "Notify").mid(before);
        // Withdrawn before it was sent, a notice is never sent.
        QCOMPARE(shown.isEmpty(), !waitForTheFirst);
        const QList<uint> closed = idsOf(record, "CloseNotification");
        for (const uint id : shown)
            QVERIFY2(closed.contains(id), qPrintable(QStringLiteral("notice %1 left shown").arg(id)));
    }
};

QTEST_GUILESS_MAIN(TestNotifier)
#include "tst_notifier.moc"
