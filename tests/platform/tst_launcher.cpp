// The real launcher: what it starts ends reaped, holds only the standard streams of ours, and a
// program that cannot be started leaves nothing behind.
#include "platform/Launcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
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
