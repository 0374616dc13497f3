// The wall-clock tick: where it aims, and that the clock read in a real tick is already in the
// interval the tick was for.
#include "platform/Timer.h"

#include <QSignalSpy>
#include <QTest>
#include <ctime>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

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

    // Each tick finds the clock past the whole interval after the previous one: never early, none
    // lost in between, however late the machine lets it come; and none once stopped. Where there is
    // no timer descriptor to be had (here: no descriptor left at all), Qt's timer must keep the
    // promise. A tenth of a second stands for the window's second: the aim is the same arithmetic.
    void realTicksAreNeverEarly_data()
    {
        QTest::addColumn<bool>("descriptors");
        QTest::newRow("timer descriptors") << true;
        QTest::newRow("without descriptors") << false;
    }
    void realTicksAreNeverEarly()
    {
        QFETCH(bool, descriptors);
        constexpr int interval = 100;
        std::unique_ptr<TTimer> made;
        if (descriptors) {
            made = std::make_unique<TTimer>();
        } else {
            rlimit old {};
            QVERIFY(getrlimit(RLIMIT_NOFILE, &old) == 0);
            const int lowestFree = dup(0);
            QVERIFY(lowestFree >= 0);
            close(lowestFree);
            rlimit none = old;
            none.rlim_cur = rlim_t(lowestFree);
            QVERIFY(setrlimit(RLIMIT_NOFILE, &none) == 0);
            made = std::make_unique<TTimer>();
            QVERIFY(setrlimit(RLIMIT_NOFILE, &old) == 0);
        }
        TTimer& timer = *made;
        QCOMPARE(timer.isPrecise(), descriptors);
        QList<qint64> seen;
        connect(&timer, &TTimer::timeout, this, [&] { seen << nowMsecs(); });
        timer.setInterval(interval);
        const qint64 started = nowMsecs();
        timer.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 5, 30000);
        timer.setEnabled(false);
        QVERIFY(seen[0] >= TTimer::nextTick(started, interval));
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY2(seen[i] >= TTimer::nextTick(seen[i - 1], interval), qPrintable(QString::number(seen[i])));

        // A witness on the same intervals: once it has ticked thrice, the stopped timer's next tick
        // was due twice over.
        const qsizetype stopped = seen.size();
        TTimer witness;
        int witnessed = 0;
        connect(&witness, &TTimer::timeout, this, [&] { ++witnessed; });
        witness.setInterval(interval);
        witness.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(witnessed >= 3, 30000);
        QCOMPARE(seen.size(), stopped);
    }
};

QTEST_GUILESS_MAIN(TestTimer)
#include "tst_timer.moc"
