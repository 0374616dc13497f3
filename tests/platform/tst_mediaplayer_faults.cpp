// The alarm's player when things go wrong: bad files, a very long one, and an audio server that
// dies while the sound plays or is not there at first. Never a hang or a crash; an error with a
// clear text; and afterwards the next sound plays. Run it through with-pulse.sh: what is heard is
// recorded from the default sink's monitor. The server tests start PulseAudio servers of their own.
#include "BadSounds.h"
#include "ChildRun.h"
#include "Recording.h"
#include "platform/MediaPlayer.h"
#include "reminder/UniqueFd.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <optional>
#include <sndfile.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using recording::failureOf;
using recording::hasStream;
using recording::Recorder;
using recording::run;
using recording::startError;
using recording::streamsOn;
using vigla::DeviceError;
using vigla::Failure;
using vigla::TMediaPlayer;

namespace {

using recording::Rate;

// A tone, or silence at amplitude 0 (which FLAC packs into a few bytes a second).
bool writeTone(
    const QString& path, int format, double seconds, int channels = 1, int rate = Rate, double amplitude = 0.4)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    // In blocks: a long file is never whole in memory here.
    const sf_count_t total = sf_count_t(seconds * rate);
    std::vector<float> block(std::size_t(rate * channels));
    bool ok = true;
    for (sf_count_t done = 0; ok && done < total;) {
        const sf_count_t n = std::min<sf_count_t>(rate, total - done);
        for (sf_count_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                block[std::size_t(i * channels + c)]
                    = float(amplitude * std::sin(2 * M_PI * 523 * double(done + i) / rate));
        ok = sf_writef_float(file, block.data(), n) == n;
        done += n;
    }
    return sf_close(file) == 0 && ok;
}

// A PulseAudio server of the test's own (tests/pulse-server.sh), with the null sink vigla_faults, in dir.
class PrivateServer
{
public:
    explicit PrivateServer(QString dir)
        : dir_(std::move(dir))
    {
    }
    ~PrivateServer() { kill(); }
    QString address() const { return QStringLiteral("unix:") + dir_ + QStringLiteral("/runtime/native"); }
    // Starts it and makes it this process's server. Without an output it has no sink at all.
    QString start(bool withOutput = true)
    {
        qputenv("PULSE_SERVER", address().toLocal8Bit());
        daemon_.setProcessChannelMode(QProcess::MergedChannels);
        // Should this test process be killed, its server goes with it.
        daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // The script execs the server: its process is the one killed below.
        daemon_.start(QStringLiteral("bash"),
            { QStringLiteral(VIGLA_SOURCE_DIR "/tests/pulse-server.sh"), dir_,
                withOutput ? QStringLiteral("vigla_faults") : QStringLiteral("--no-output") });
        if (!daemon_.waitForStarted(10000))
            return QStringLiteral("pulseaudio did not start: ") + daemon_.errorString();
        const bool up = QTest::qWaitFor(
            [this] {
                bool ok = false;
                run(QStringLiteral("pactl"), { QStringLiteral("--server=%1").arg(address()), QStringLiteral("info") },
                    &ok);
                return ok || daemon_.state() == QProcess::NotRunning;
            },
            20000);
        if (!up || daemon_.state() == QProcess::NotRunning)
            return QStringLiteral("pulseaudio does not answer: ") + QString::fromLocal8Bit(daemon_.readAll());
        return {};
    }
    // As a crash would: no goodbye to the clients.
    void kill()
    {
        if (daemon_.state() == QProcess::NotRunning)
            return;
        daemon_.kill();
        daemon_.waitForFinished(10000);
    }

private:
    QString dir_;
    QProcess daemon_;
};

// Audible stretches at least 50 ms long.
int soundsHeard(const Recorder& recorder)
{
    const auto parts = recording::audibleParts(recorder.peaks());
    return int(std::count_if(parts.begin(), parts.end(), [](const recording::Part& p) { return p.seconds() >= 0.05; }));
}

// The 10 ms windows of quiet since the last audible one.
int quietAtTheEnd(const Recorder& recorder)
{
    const std::vector<int> peaks = recorder.peaks();
    const auto loud = std::find_if(peaks.rbegin(), peaks.rend(), [](int peak) { return peak > recording::Audible; });
    return int(loud - peaks.rbegin());
}

// The sound threads of the player in this process.
int audioThreads()
{
    int n = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "vigla-sound")
            ++n;
    }
    return n;
}

// This process's resident memory, in kB.
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// What a sound decoded whole would take, in kB: the bound below must be far under it.
qint64 decodedKb(double seconds, int rate, int channels)
{
    return qint64(seconds * rate * channels * qint64(sizeof(float)) / 1024);
}

// A socket that takes connections and never says a word, as a hung sound server: connect()
// succeeds into its backlog and nothing ever comes back.
class SilentServer
{
public:
    explicit SilentServer(const QString& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(
            address.sun_path, name.constData(), std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
        listening_ = fd_ && ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
            && ::listen(fd_.get(), 64) == 0;
    }
    bool listening() const { return listening_; }

private:
    vigla::UniqueFd fd_;
    bool listening_ = false;
};

} // namespace

// Fails the test function with the problem an expression returns, if any.
#define REQUIRE_NO_PROBLEM(expression)                                                                                 \
    do {                                                                                                               \
        const QString problem_ = (expression);                                                                         \
        if (!problem_.isEmpty())                                                                                       \
            QFAIL(qPrintable(problem_));                                                                               \
    } while (false)

class TstMediaPlayerFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aBadFileLeavesThePlayerReady();
    void aFiftyMegabyteWavePlays();
    void aLongSoundPlaysInBoundedMemory();
    void theServerDiesWhileTheSoundPlays();
    void theServerIsRestarted();
    void theServerComesAfterTheProgram();
    void theServerDiesBeforeTheSoundStarts();
    void theServerHasNoOutput();
    void theServerNeverAnswers();

private:
    static QString released(const TMediaPlayer& player, const QString& server = {});
    // Fires the ding until the server gets its stream; empty, or why not.
    QString firingsUntilHeard(TMediaPlayer& player, const QString& server);
    // Plays the long sound, kills the server once it has the stream, and waits for the player to
    // let go; empty, or what went otherwise.
    QString killedWhileTheLongSoundPlays(TMediaPlayer& player, PrivateServer& server);

    QTemporaryDir tmp_;
    QString ding_;
    QString longSound_; // 20 s: plays on while a test does something to the server
};

void TstMediaPlayerFaults::initTestCase()
{
    QVERIFY(tmp_.isValid());
    ding_ = QStringLiteral(VIGLA_SOURCE_DIR "/data/ding.wav");
    QVERIFY2(QFileInfo::exists(ding_), qPrintable(ding_));
    longSound_ = tmp_.filePath(QStringLiteral("lungo.wav"));
    QVERIFY(writeTone(longSound_, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20));
}

QString TstMediaPlayerFaults::released(const TMediaPlayer& player, const QString& server)
{
    if (!QTest::qWaitFor([&] { return !player.isPlaying(); }, 30000))
        return QStringLiteral("the player still plays after 30 s");
    if (!QTest::qWaitFor([&] { return streamsOn(server).isEmpty(); }, 10000))
        return QStringLiteral("streams left on the server: ") + streamsOn(server);
    return {};
}

// After each file it cannot open, the same player opens and plays the ding as the next firing would.
void TstMediaPlayerFaults::aBadFileLeavesThePlayerReady()
{
    const std::vector<badsounds::BadSound> bad = badsounds::badSounds(tmp_.path(), ding_);

    Recorder recorder(tmp_.filePath(QStringLiteral("bad.raw")));
    REQUIRE_NO_PROBLEM(recorder.start());
    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    for (const badsounds::BadSound& b : bad) {
        player.setFileName(b.path);
        Failure kind {};
        const QString error = startError(player, {}, &kind);
        QVERIFY2(!error.isEmpty() && kind == b.failure,
            qPrintable(b.name + QStringLiteral(": ") + (error.isEmpty() ? QStringLiteral("played") : error)));
        QVERIFY(!player.isPlaying());
        qInfo("%s", qPrintable(error));

        player.setFileName(ding_);
        REQUIRE_NO_PROBLEM(startError(player));
        REQUIRE_NO_PROBLEM(released(player));
    }
    QVERIFY(recorder.stop());
    QCOMPARE(soundsHeard(recorder), int(bad.size()));
}

// About five minutes of CD-quality stereo: heard at once, stopped at once.
void TstMediaPlayerFaults::aFiftyMegabyteWavePlays()
{
    const QString big = tmp_.filePath(QStringLiteral("grande.wav"));
    QVERIFY(writeTone(big, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 50.0 * 1024 * 1024 / (Rate * 4), 2));
    QVERIFY2(QFileInfo(big).size() >= 50 * 1024 * 1024, qPrintable(QString::number(QFileInfo(big).size())));

    Recorder recorder(tmp_.filePath(QStringLiteral("big.raw")));
    REQUIRE_NO_PROBLEM(recorder.start());
    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    player.setFileName(big);
    REQUIRE_NO_PROBLEM(startError(player));
    QVERIFY(player.isPlaying());
    QVERIFY2(QTest::qWaitFor([] { return !streamsOn({}).isEmpty(); }, 10000), "no stream on the server");
    QVERIFY2(QTest::qWaitFor([&] { return soundsHeard(recorder) == 1; }, 10000), "nothing heard");
    QVERIFY(player.isPlaying());
    player.close();
    QVERIFY(!player.isPlaying());
    QVERIFY2(QTest::qWaitFor([] { return streamsOn({}).isEmpty(); }, 10000), qPrintable(streamsOn({})));
    // Quiet between the two, so that they are heard as two.
    QVERIFY2(QTest::qWaitFor([&] { return quietAtTheEnd(recorder) > recording::PartGapWindows; }, 10000),
        "no quiet after the stop");

    player.setFileName(ding_);
    REQUIRE_NO_PROBLEM(startError(player));
    REQUIRE_NO_PROBLEM(released(player));
    QVERIFY(recorder.stop());
    QCOMPARE(soundsHeard(recorder), 2);
}

// The player's memory while it plays, against a process's baseline just before: small fixtures of
// silence that would decode to tens of MB. Half an hour at 8 kHz is stopped by close(); twenty
// seconds of 8 channels at 48 kHz play to their end. Neither open() nor play() may hold the sound
// whole, and nothing of it stays once it has played.
void TstMediaPlayerFaults::aLongSoundPlaysInBoundedMemory()
{
    // AddressSanitizer keeps freed memory aside, more the longer a sound plays: without that the
    // figure is the player's. It still reports leaks.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    if (!asan.isEmpty())
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":quarantine_size_mb=0"));
    IN_A_CHILD_PROCESS(env);
    constexpr qint64 BoundKb = 8 * 1024;
    struct Long
    {
        const char* name;
        double seconds;
        int rate;
        int channels;
        bool toTheEnd;
    };
    for (const Long& l :
        { Long { "mezz'ora.flac", 1800, 8000, 1, false }, Long { "otto-canali.flac", 20, 48000, 8, true } }) {
        const QString file = tmp_.filePath(QString::fromUtf8(l.name));
        QVERIFY(writeTone(file, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, l.seconds, l.channels, l.rate, 0.0));
        QVERIFY2(decodedKb(l.seconds, l.rate, l.channels) > 3 * BoundKb, l.name);

        const qint64 base = residentKb();
        QVERIFY(base > 0);
        TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
        player.setFileName(file);
        REQUIRE_NO_PROBLEM(startError(player));
        const qint64 opened = residentKb() - base;
        QVERIFY2(QTest::qWaitFor([] { return !streamsOn({}).isEmpty(); }, 10000), "no stream on the server");
        qint64 peak = opened;
        // Three seconds, or to the end (30 s at most).
        for (int i = 0; i < (l.toTheEnd ? 300 : 30) && player.isPlaying(); ++i) {
            QTest::qWait(100);
            peak = std::max(peak, residentKb() - base);
        }
        if (l.toTheEnd) {
            REQUIRE_NO_PROBLEM(released(player));
        } else {
            QVERIFY(player.isPlaying());
            player.close();
            QVERIFY(!player.isPlaying());
            QVERIFY2(QTest::qWaitFor([] { return streamsOn({}).isEmpty(); }, 10000), qPrintable(streamsOn({})));
        }
        const qint64 after = residentKb() - base;
        qInfo("%s (%g s, would decode to %lld kB): open +%lld kB, playing peak +%lld kB, %s +%lld kB", l.name,
            l.seconds, decodedKb(l.seconds, l.rate, l.channels), opened, peak,
            l.toTheEnd ? "after its end" : "after close()", after);
        QVERIFY2(opened < BoundKb, l.name);
        QVERIFY2(peak < BoundKb, l.name);
        QVERIFY2(after < BoundKb, l.name);
    }
}

// The server is killed while the long sound plays: the player lets go of its stream, and while
// there is no server an alarm says so, as it does when there never was one.
void TstMediaPlayerFaults::theServerDiesWhileTheSoundPlays()
{
    IN_A_CHILD_PROCESS();
    PrivateServer server(tmp_.filePath(QStringLiteral("server")));
    REQUIRE_NO_PROBLEM(server.start());

    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    REQUIRE_NO_PROBLEM(killedWhileTheLongSoundPlays(player, server));

    player.setFileName(ding_);
    QCOMPARE(startError(player), failureOf(Failure::SoundNoDevice, ding_));
    QVERIFY(!player.isPlaying());
}

// The server goes away while the sound plays and is started again a few seconds later, as a user
// or the session does: a later alarm is heard again.
void TstMediaPlayerFaults::theServerIsRestarted()
{
    IN_A_CHILD_PROCESS();
    PrivateServer server(tmp_.filePath(QStringLiteral("server")));
    REQUIRE_NO_PROBLEM(server.start());

    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    REQUIRE_NO_PROBLEM(killedWhileTheLongSoundPlays(player, server));
    // A firing while it is down finds no device, as the one before the restart would.
    player.setFileName(ding_);
    QCOMPARE(startError(player, server.address()), failureOf(Failure::SoundNoDevice, ding_));

    REQUIRE_NO_PROBLEM(server.start());
    REQUIRE_NO_PROBLEM(firingsUntilHeard(player, server.address()));
}

// Started before the sound server, as at a login: an alarm meanwhile says there is no audio
// device; once the server is up, a later alarm is heard.
void TstMediaPlayerFaults::theServerComesAfterTheProgram()
{
    IN_A_CHILD_PROCESS();
    PrivateServer server(tmp_.filePath(QStringLiteral("late")));
    qputenv("PULSE_SERVER", server.address().toLocal8Bit()); // where it will be
    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    player.setFileName(ding_);
    QCOMPARE(startError(player), failureOf(Failure::SoundNoDevice, ding_));

    REQUIRE_NO_PROBLEM(server.start());
    REQUIRE_NO_PROBLEM(firingsUntilHeard(player, server.address()));
}

// Gone just as a sound starts, wherever the sound's thread is then (connecting, or starting its
// stream): nothing hangs, the thread is let go, and the next firing says there is no device.
void TstMediaPlayerFaults::theServerDiesBeforeTheSoundStarts()
{
    IN_A_CHILD_PROCESS();
    PrivateServer server(tmp_.filePath(QStringLiteral("server")));
    REQUIRE_NO_PROBLEM(server.start());

    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    player.setFileName(ding_);
    player.play();
    server.kill();
    QVERIFY2(QTest::qWaitFor([&] { return !player.isPlaying() && audioThreads() == 0; }, 30000),
        qPrintable(QStringLiteral("playing: %1, audio threads: %2").arg(player.isPlaying()).arg(audioThreads())));
    QCOMPARE(startError(player), failureOf(Failure::SoundNoDevice, ding_));
}

// A server that answers but has nothing to play on is no audio device.
void TstMediaPlayerFaults::theServerHasNoOutput()
{
    IN_A_CHILD_PROCESS();
    PrivateServer server(tmp_.filePath(QStringLiteral("mute")));
    REQUIRE_NO_PROBLEM(server.start(false));

    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    player.setFileName(ding_);
    QCOMPARE(startError(player), failureOf(Failure::SoundNoDevice, ding_));
    QCOMPARE(audioThreads(), 0);
}

// A server that takes the connection and never answers, as a hung one: the thread that asked for
// the sound goes on as if nothing were asked (its longest stall is measured, asserted only to stay
// under a second), and after a bounded wait the sound is reported as having no device.
void TstMediaPlayerFaults::theServerNeverAnswers()
{
    IN_A_CHILD_PROCESS();
    const QString socket = tmp_.filePath(QStringLiteral("muto"));
    const SilentServer server(socket);
    QVERIFY(server.listening());
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toLocal8Bit());

    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    player.setFileName(ding_);
    std::optional<DeviceError> failure;
    player.setFailureReport([&failure](const DeviceError& e) { failure = e; });
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    beat.start();
    const qint64 before = clock.elapsed();
    player.play();
    longest = std::max(longest, clock.elapsed() - before);
    QVERIFY2(QTest::qWaitFor([&] { return failure.has_value(); }, 60000), "no report after a minute");
    qInfo(
        "reported after %lld ms; the longest stall of the caller's thread: %lld ms", clock.elapsed() - before, longest);
    QCOMPARE(failureOf(*failure), failureOf(Failure::SoundNoDevice, ding_));
    QVERIFY(!player.isPlaying());
    QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
}

QString TstMediaPlayerFaults::killedWhileTheLongSoundPlays(TMediaPlayer& player, PrivateServer& server)
{
    player.setFileName(longSound_);
    if (const QString problem = startError(player, server.address()); !problem.isEmpty())
        return problem;
    if (!QTest::qWaitFor([&] { return !streamsOn(server.address()).isEmpty(); }, 10000))
        return QStringLiteral("no stream on the server");
    server.kill();
    if (!QTest::qWaitFor([&] { return !player.isPlaying(); }, 30000))
        return QStringLiteral("the player still plays to a dead server");
    return {};
}

QString TstMediaPlayerFaults::firingsUntilHeard(TMediaPlayer& player, const QString& server)
{
    // A firing a second for half a minute: setFileName(), open(), play(), as the window does.
    QString last;
    for (int firing = 0; firing < 30; ++firing) {
        player.setFileName(ding_);
        last = startError(player, server);
        if (last.isEmpty()) {
            if (QTest::qWaitFor([&] { return hasStream(server); }, 1000)) {
                qInfo("heard at firing %d", firing + 1);
                return released(player, server);
            }
            last = QStringLiteral("opened, but nothing reached the server");
        }
        QTest::qWait(1000);
    }
    return QStringLiteral("30 firings with the server up, none heard; the last: ") + last;
}

QTEST_GUILESS_MAIN(TstMediaPlayerFaults)
#include "tst_mediaplayer_faults.moc"
