// The real launcher: what it starts ends reaped, holds only the standard streams of ours, and a
// program that cannot be started leaves nothing behind.
#include "platform/Launcher.h"
#include "platform/SessionBus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vigla;

class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
    void aChildThatEndsIsReaped()
    {
        ProcessLauncher launcher;
        launcher.start("/bin/true");
        launcher.start("/bin/sh -c \"exit 3\"");
        QCOMPARE(launcher.running(), std::size_t(2));
        QTRY_COMPARE_WITH_TIMEOUT(launcher.running(), std::size_t(0), 20000);
    }

    void whatCannotStartLeavesNothing_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("missing") << "/nonexistent/program";
        QTest::newRow("directory") << "/tmp";
        QTest::newRow("notExecutable") << "/etc/hostname";
        QTest::newRow("noWords") << "   ";
    }
    void whatCannotStartLeavesNothing()
    {
        QFETCH(QString, line);
        ProcessLauncher launcher;
        launcher.start(line);
        QCOMPARE(launcher.running(), std::size_t(0));
    }

    // Words name files as the file system does: characters outside Windows-1252, quoted blanks.
    void aProgramIsNamedAsTheFileSystemNamesIt_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("Greek") << QStringLiteral("\u03a9mega");
        QTest::newRow("Cyrillic and a blank")
            << QStringLiteral("\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430 uno");
        QTest::newRow("Windows-1252") << QStringLiteral("caff\u00e8");
    }
    void aProgramIsNamedAsTheFileSystemNamesIt()
    {
        QFETCH(QString, folder);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(folder));
        const QString program = dir.filePath(folder + QStringLiteral("/prog"));
        const QString mark = dir.filePath(folder + QStringLiteral("/fatto"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec touch \"$1\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ProcessLauncher launcher;
        launcher.start(QStringLiteral("\"%1\" \"%2\"").arg(program, mark));
        QCOMPARE(launcher.running(), std::size_t(1));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mark), 20000);
    }

    // A bus that accepts and never answers is given up for us, not for the program the user chose.
    void theProgramGetsTheSessionBusWeGaveUp()
    {
        QTemporaryDir dir;
        const QByteArray socketPath = QFile::encodeName(dir.filePath("bus"));
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path);
        QCOMPARE(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(listen(listener, 4), 0); // the kernel accepts for it; nobody ever answers
        const QByteArray busAddress = "unix:path=" + socketPath;
        const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress);
        QVERIFY(!SessionBusCheck::settle());
        QVERIFY(qgetenv("DBUS_SESSION_BUS_ADDRESS") != busAddress);

        const QString seen = dir.filePath("seen");
        ProcessLauncher launcher;
        launcher.start(
            QStringLiteral("/bin/sh -c \"printf %s \"\"$DBUS_SESSION_BUS_ADDRESS\"\" >%1.tmp; mv %1.tmp %1\"")
                .arg(seen));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(seen), 20000);
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
        ::close(listener);
        QFile f(seen);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), busAddress);
    }

    // What the desktop gave us to take the front with (the token of the click that started us) was
    // for our window: the program the reminder starts does not get it.
    void theProgramGetsNoTokenOfOurs_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("Wayland's activation token") << QByteArray("XDG_ACTIVATION_TOKEN");
        QTest::newRow("X11's startup id") << QByteArray("DESKTOP_STARTUP_ID");
    }
    void theProgramGetsNoTokenOfOurs()
    {
        QFETCH(QByteArray, name);
        QTemporaryDir dir;
        const QString seen = dir.filePath("seen");
        qputenv(name.constData(), "vigla-token");
        ProcessLauncher launcher;
        launcher.start(QStringLiteral("/bin/sh -c \"printf %s \"\"${%1-unset}\"\" >%2.tmp; mv %2.tmp %2\"")
                           .arg(QString::fromLatin1(name), seen));
        qunsetenv(name.constData());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(seen), 20000);
        QFile f(seen);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("unset"));
    }

    void theChildHoldsNoDescriptorOfOurs()
    {
        QTemporaryDir dir;
        const QString list = dir.filePath("fds");
        // Open, not close-on-exec: what a library might leave behind.
        const int leaked = open("/dev/null", O_RDONLY);
        QVERIFY(leaked > 2);
        ProcessLauncher launcher;
        // The shell's own descriptors while ls runs, the output redirected once and for all.
        launcher.start(QStringLiteral("/bin/sh -c \"exec >%1.tmp; ls /proc/$$/fd; mv %1.tmp %1\"").arg(list));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(list), 20000);
        close(leaked);
        QFile f(list);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts), (QStringList { "0", "1", "2" }));
    }
};

QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_launcher.moc"
