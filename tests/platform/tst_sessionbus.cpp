// Whether the session bus answers: the real bus of the test's own session, behind addresses of
// several entries, and fake buses that fail as hung ones do (tests/e2e/hung/bus.py).
#include "platform/Environment.h"
#include "platform/SessionBus.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

using vigla::SessionBusCheck;
using namespace std::chrono_literals;

namespace {

// A fake bus at dir/mode, in front of the test's real bus; stopped with the object.
class FakeBus
{
public:
    FakeBus(const QTemporaryDir& dir, const QString& mode)
        : path_(dir.filePath(QString(mode).replace(QLatin1Char(':'), QLatin1Char('-'))))
    {
        process_.start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral(VIGLA_SOURCE_DIR "/tests/e2e/hung/bus.py"), path_, mode,
                qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS") });
        ready_ = process_.waitForReadyRead(20000) && process_.readLine().trimmed() == "ready";
    }
    ~FakeBus()
    {
        process_.kill();
        process_.waitForFinished();
    }
    FakeBus(const FakeBus&) = delete;
    FakeBus& operator=(const FakeBus&) = delete;
    bool ready() const { return ready_; }
    QByteArray address() const { return "unix:path=" + QFile::encodeName(path_); }

private:
    QString path_;
    QProcess process_;
    bool ready_ = false;
};

} // namespace

class TstSessionBus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")); }

    // Every entry is tried in order until one answers, whatever the transport of those before.
    void theFirstEntryThatAnswersCounts_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("answered");
        QTest::newRow("the bus alone") << QByteArray() << true;
        QTest::newRow("after a missing socket") << QByteArray("unix:path=/nonexistent/bus;") << true;
        QTest::newRow("after a missing abstract socket") << QByteArray("unix:abstract=/vigla-none-at-all;") << true;
        QTest::newRow("after a refused tcp port") << QByteArray("tcp:host=127.0.0.1,port=1;") << true;
        QTest::newRow("after an unknown transport") << QByteArray("nosuch:key=value;") << true;
    }
    void theFirstEntryThatAnswersCounts()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, answered);
        const QByteArray address = before + qgetenv("DBUS_SESSION_BUS_ADDRESS");
        QCOMPARE(SessionBusCheck::answers(address.constData(), 20s), answered);
    }

    void noEntryAnswers_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::newRow("a missing socket") << QByteArray("unix:path=/nonexistent/bus");
        QTest::newRow("two missing sockets") << QByteArray("unix:path=/nonexistent/a;unix:path=/nonexistent/b");
        QTest::newRow("given up already") << QByteArray("disabled:");
        QTest::newRow("not an address") << QByteArray("garbage");
    }
    void noEntryAnswers()
    {
        QFETCH(QByteArray, address);
        QVERIFY(!SessionBusCheck::answers(address.constData(), 20s));
    }

    // A bus counts only once it has answered Hello: silent from the connection on, silent after the
    // authentication, or answering after the bound are all given up.
    void hungBuses_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("boundMs");
        QTest::addColumn<bool>("answered");
        QTest::newRow("silent") << QStringLiteral("silent") << 300 << false;
        QTest::newRow("authenticates, never says Hello") << QStringLiteral("begin") << 300 << false;
        QTest::newRow("answers after the bound") << QStringLiteral("slow:600") << 300 << false;
        QTest::newRow("slow, inside the bound") << QStringLiteral("slow:400") << 20000 << true;
    }
    void hungBuses()
    {
        QFETCH(QString, mode);
        QFETCH(int, boundMs);
        QFETCH(bool, answered);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const FakeBus bus(dir, mode);
        QVERIFY(bus.ready());
        QCOMPARE(SessionBusCheck::answers(bus.address().constData(), std::chrono::milliseconds(boundMs)), answered);
    }

    // Given up, the bus is gone for this process, and comes back for the programs it starts.
    void aSilentBusIsGivenUpForUsOnly()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const FakeBus bus(dir, QStringLiteral("begin"));
        QVERIFY(bus.ready());
        const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address());
        const bool settled = SessionBusCheck::settle();
        const QByteArray ours = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const std::vector<std::string> users = vigla::userEnvironment();
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
        QVERIFY(!settled);
        QVERIFY(!SessionBusCheck::answers(ours.constData(), 20s));
        const std::string given = "DBUS_SESSION_BUS_ADDRESS=" + bus.address().toStdString();
        QCOMPARE(std::count(users.begin(), users.end(), given), 1);
        QVERIFY(std::none_of(
            users.begin(), users.end(), [](const std::string& v) { return v.find("disabled:") != std::string::npos; }));
    }

    // A variable that was not set before is not set for the programs either.
    void aVariableOfOursIsNotPassedOn()
    {
        qunsetenv("VIGLA_TEST_OWN");
        vigla::setForThisProcess("VIGLA_TEST_OWN", "1");
        QCOMPARE(qgetenv("VIGLA_TEST_OWN"), QByteArray("1"));
        const std::vector<std::string> users = vigla::userEnvironment();
        QVERIFY(std::none_of(
            users.begin(), users.end(), [](const std::string& v) { return v.starts_with("VIGLA_TEST_OWN="); }));
        qunsetenv("VIGLA_TEST_OWN");
    }
};

QTEST_GUILESS_MAIN(TstSessionBus)
#include "tst_sessionbus.moc"
