// The wall-clock tick: where it aims, and that the clock read in a real tick is already in the
// second the tick was for.
#include "platform/Timer.h"

#include <QSignalSpy>
#include <QTest>
#include <ctime>

using namespace vigla;

namespace {
qint64 nowMsecs()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}
} // namespace

class TestTimer : public QObject
{
    Q_OBJECT

private slots:
    void aimsAtTheNextWholeInterval_data()
    {
        QTest::addColumn<qint64>("now");
        QTest::addColumn<int>("interval");
        QTest::addColumn<qint64>("next");
        const qint64 second = 1'766'400'000'000; // a whole second since the epoch
        QTest::newRow("onTheSecond") << second << 1000 << second + 1000;
        QTest::newRow("justAfter") << second + 1 << 1000 << second + 1000;
        QTest::newRow("halfWay") << second + 500 << 1000 << second + 1000;
        QTest::newRow("justBefore") << second + 999 << 1000 << second + 1000;
        QTest::newRow("beforeTheEpoch") << qint64(-1) << 1000 << qint64(0);
        QTest::newRow("minute") << second + 1 << 60'000 << second + 60'000 - second % 60'000;
    }
    void aimsAtTheNextWholeInterval()
    {
        QFETCH(qint64, now);
        QFETCH(int, interval);
        QFETCH(qint64, next);
        QCOMPARE(TTimer::nextTick(now, interval), next);
    }

    // Each tick finds the clock past the whole second after the previous one: never early, none lost
    // in between, however late the machine lets it come.
    void realTicksAreNeverEarly()
    {
        TTimer timer;
        QVERIFY2(timer.isPrecise(), "no timer descriptor on this machine");
        QList<qint64> seen;
        connect(&timer, &TTimer::timeout, this, [&] { seen << nowMsecs(); });
        timer.setInterval(1000);
        const qint64 started = nowMsecs();
        timer.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 3, 30000);
        timer.setEnabled(false);
        QVERIFY(seen[0] >= TTimer::nextTick(started, 1000));
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY2(seen[i] >= TTimer::nextTick(seen[i - 1], 1000), qPrintable(QString::number(seen[i])));
        const qsizetype stopped = seen.size();
        QTest::qWait(1500);
        QCOMPARE(seen.size(), stopped);
    }
};

QTEST_GUILESS_MAIN(TestTimer)
#include "tst_timer.moc"
