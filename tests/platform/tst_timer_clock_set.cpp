// A set of the system clock brings the wall-clock tick at once.
#include "platform/Timer.h"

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

bool setClock(qint64 msecs)
{
    const timespec to { static_cast<time_t>(msecs / 1000), static_cast<long>(msecs % 1000) * 1'000'000 };
    return clock_settime(CLOCK_REALTIME, &to) == 0;
}
} // namespace

class TestTimerClockSet : public QObject
{
    Q_OBJECT

private slots:
    // A set of the system clock brings a tick at once, back or forward, though the next whole
    // interval is far off (an hour's ticks, armed at a whole hour: the next is 40 minutes or more
    // away). The clock is the machine's own, so this runs only in a kernel of its own, booted for it
    // by own-kernel.sh (unit.tst_timer_clock_set); anywhere else it refuses.
    void aClockSetBringsATick_data()
    {
        QTest::addColumn<qint64>("shift");
        QTest::newRow("back half an hour") << qint64(-1'800'000);
        QTest::newRow("forward twenty minutes") << qint64(1'200'000);
    }
    void aClockSetBringsATick()
    {
        QVERIFY2(qEnvironmentVariable("VIGLA_OWN_KERNEL") == QLatin1String("1"),
            "sets the system clock: runs only in a kernel of its own (own-kernel.sh)");
        QFETCH(qint64, shift);
        const qint64 hour = 1'798'797'600'000; // 2027-01-01 10:00 UTC
        QVERIFY(setClock(hour));
        TTimer timer;
        QVERIFY(timer.isPrecise());
        QList<qint64> seen;
        connect(&timer, &TTimer::timeout, this, [&] { seen << nowMsecs(); });
        timer.setInterval(3'600'000);
        timer.setEnabled(true);
        QVERIFY(setClock(hour + shift));
        QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 20000);
        timer.setEnabled(false);
        QVERIFY2(seen[0] >= hour + shift && seen[0] < hour + shift + 60000, qPrintable(QString::number(seen[0])));
    }
};

QTEST_GUILESS_MAIN(TestTimerClockSet)
#include "tst_timer_clock_set.moc"
