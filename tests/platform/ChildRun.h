#pragma once
// The current test function run again in a process of its own: for what a process sets up only
// once (the player's audio connection and its thread) and for servers a test kills or starts late.
#include <QCoreApplication>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>

namespace childrun {

// Is this the process that runInChild() started?
inline bool inChild()
{
    return qEnvironmentVariableIsSet("VIGLA_TST_CHILD");
}

// Runs test's current test function in a new process with env, and fails unless it passed there.
// What the child reports with qInfo() is repeated here. A child that hangs is killed after three
// minutes, its output shown. The caller returns after this, whatever happened.
inline void runInChild(const QObject& test, QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    // A data-driven function: its current row only.
    const QString row = QTest::currentDataTag() ? QString::fromLatin1(QTest::currentDataTag()) : QString();
    env.insert(QStringLiteral("VIGLA_TST_CHILD"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), { row.isEmpty() ? function : function + u':' + row });
    const bool ended = child.waitForFinished(180000);
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (!ended) {
        child.kill();
        child.waitForFinished(10000);
        QFAIL(qPrintable(QStringLiteral("the child hung for 3 minutes:\n") + output));
    }
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    const QString passed
        = QStringLiteral("PASS   : %1::%2(%3)").arg(QLatin1String(test.metaObject()->className()), function, row);
    QVERIFY2(output.contains(passed), qPrintable(output));
    for (const QString& line : output.split(u'\n'))
        if (line.startsWith(QStringLiteral("QINFO")))
            qInfo("child: %s", qPrintable(line.section(QStringLiteral(") "), 1)));
}

} // namespace childrun

// In a test function: the rest of it runs in a child process (childrun::runInChild, with the
// environment given, if any).
#define IN_A_CHILD_PROCESS(...)                                                                                        \
    do {                                                                                                               \
        if (!childrun::inChild()) {                                                                                    \
            childrun::runInChild(*this __VA_OPT__(, ) __VA_ARGS__);                                                    \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)
