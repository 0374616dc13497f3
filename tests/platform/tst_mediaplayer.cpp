// The alarm's sound player against fixture files and a real PulseAudio server. The playback tests
// record the default sink's monitor while the player plays, so they want a server whose default
// sink is a null sink: run them through with-pulse.sh. Without a server they fail, or are skipped
// where VIGLA_ALLOW_NO_AUDIO=1.
#include "BadSounds.h"
#include "ChildRun.h"
#include "Recording.h"
#include "platform/MediaPlayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <optional>
#include <sndfile.h>
#include <utility>
#include <vector>

using recording::audibleParts;
using recording::describe;
using recording::Part;
using recording::partsAbove;
using recording::Recorder;
using recording::run;
using recording::streamsOn;
using recording::windowPeaks;
using vigla::DeviceError;
using vigla::Failure;
using vigla::TMediaPlayer;

namespace {

// A sound file decoded the way a listener hears it: channels mixed to mono.
struct Decoded
{
    std::vector<qint16> mono;
    int rate = 0;
};

Decoded decode(const QString& path)
{
    Decoded out;
    SF_INFO info {};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return out;
    std::vector<float> frames(std::size_t(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    for (sf_count_t f = 0; f < got; ++f) {
        double sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += frames[std::size_t(f * info.channels + c)];
        out.mono.push_back(qint16(std::lround(std::clamp(sum / info.channels, -1.0, 1.0) * 32767)));
    }
    out.rate = info.samplerate;
    return out;
}

bool writeSound(const QString& path, int format, int rate, const std::vector<std::vector<float>>& channels)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = int(channels.size());
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    std::vector<float> interleaved;
    for (std::size_t f = 0; f < frames; ++f)
        for (const auto& channel : channels)
            interleaved.push_back(channel[f]);
    const bool ok = sf_writef_float(file, interleaved.data(), sf_count_t(frames)) == sf_count_t(frames);
    return sf_close(file) == 0 && ok;
}

// A steady tone with short fades, unlike the ding, so that its audible length is its length.
std::vector<float> tone(int rate, int frames, double hz, double amplitude)
{
    const int fade = rate / 100;
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double env = std::min({ 1.0, double(i) / fade, double(frames - 1 - i) / fade });
        out[std::size_t(i)] = float(amplitude * env * std::sin(2 * std::numbers::pi * hz * i / rate));
    }
    return out;
}

// Empty when a PulseAudio server answers; else why not.
QString audioServerProblem()
{
    bool ok = false;
    run(QStringLiteral("pactl"), { QStringLiteral("info") }, &ok);
    return ok ? QString() : QStringLiteral("no PulseAudio server answers 'pactl info'");
}

#define REQUIRE_AUDIO_SERVER()                                                                                         \
    do {                                                                                                               \
        const QString problem_ = audioServerProblem();                                                                 \
        if (!problem_.isEmpty()) {                                                                                     \
            if (qEnvironmentVariable("VIGLA_ALLOW_NO_AUDIO") == QLatin1String("1"))                                    \
                QSKIP(qPrintable(problem_ + QStringLiteral(" (VIGLA_ALLOW_NO_AUDIO=1)")));                             \
            QFAIL(qPrintable(problem_                                                                                  \
                + QStringLiteral(": run the test through tests/platform/with-pulse.sh, or set "                        \
                                 "VIGLA_ALLOW_NO_AUDIO=1 to skip the playback tests")));                               \
        }                                                                                                              \
    } while (false)

// Empty when the part heard is the sound whole: as long as the file's own within 30%, and its
// end not cut off (the usual fault: a stream stopped before its buffer was played out).
QString wholeProblem(const Part& heard, double seconds)
{
    const double got = heard.seconds();
    if (std::abs(got - seconds) > 0.3 * seconds)
        return QStringLiteral("heard %1 s of a %2 s sound").arg(got).arg(seconds);
    if (got < seconds - 0.06)
        return QStringLiteral("the end is cut off: heard %1 s of a %2 s sound").arg(got).arg(seconds);
    return {};
}

// Whether the process maps a file whose name holds name.
bool mapped(const char* name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// One try of the player, a check as at Ok or a sound as at the firing: its failure; none when the
// file was checked, or the sound reached the server or ended.
std::optional<DeviceError> tryOnce(TMediaPlayer& player, bool atOk)
{
    std::optional<DeviceError> failure;
    player.setFailureReport([&failure](const DeviceError& e) { failure = e; });
    const int before = threadCount();
    if (atOk)
        player.check();
    else
        player.play();
    // A check's thread ends once it has handed over its answer, which the event loop then delivers.
    const bool answered = QTest::qWaitFor(
        [&] { return failure || (atOk ? threadCount() <= before : !player.isPlaying() || recording::hasStream()); },
        30000);
    if (!answered)
        qWarning("no answer within 30 s");
    QCoreApplication::processEvents();
    player.setFailureReport({});
    return failure;
}

} // namespace

class TstMediaPlayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void openRejects_data();
    void openRejects();
    void opensWhatLibsndfileReads_data();
    void opensWhatLibsndfileReads();
    void noAudioServer();
    void aModuleNotLoadedIsToldAndTriedAgain_data();
    void aModuleNotLoadedIsToldAndTriedAgain();
    void audioStartsOnFirstOpen();

    void playsWholeSound_data();
    void playsWholeSound();
    void playsThroughBusyEventLoop();
    void playsAgainAtNextFiring();
    void playWhilePlayingRestarts();
    void closeStopsAndForgets();

private:
    // Waits for the player to finish and for the server to have dropped its stream; empty or why not.
    static QString waitReleased(const TMediaPlayer& player);

    QTemporaryDir tmp_;
    QString dir_; // with a non-ASCII name, as a user's folder may have
    QString ding_;
    double dingSeconds_ = 0;
    QString stereo_;
    QString beeps_;
    QString threeChannels_;
};

void TstMediaPlayer::initTestCase()
{
    QVERIFY(tmp_.isValid());
    dir_ = tmp_.filePath(QStringLiteral("suoni di città"));
    QVERIFY(QDir().mkpath(dir_));
    ding_ = QFINDTESTDATA("../../data/ding.wav");
    QVERIFY2(!ding_.isEmpty(), "data/ding.wav not found");

    const Decoded ding = decode(ding_);
    QCOMPARE(ding.rate, recording::Rate);
    const auto dingParts = audibleParts(windowPeaks(ding.mono, ding.rate));
    QVERIFY2(dingParts.size() == 1, qPrintable(describe(dingParts)));
    dingSeconds_ = dingParts[0].seconds();

    // Another rate and channel count than the ding's: a wrong format plays it at the wrong length.
    stereo_ = dir_ + QStringLiteral("/stereo-22050-float.wav");
    const auto note = tone(22050, 22050 / 2, 660, 0.5);
    QVERIFY(writeSound(stereo_, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, { note, note }));
    // Three channels, decoded to floats: 12-byte frames, which no power-of-two chunk fits.
    threeChannels_ = dir_ + QStringLiteral("/tre-canali.wav");
    QVERIFY(writeSound(threeChannels_, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, { note, note, note }));

    // Longer than the stream's buffer, so it is handed over in pieces as it plays; a piece lost,
    // repeated or out of place shows in the rhythm.
    beeps_ = dir_ + QStringLiteral("/beeps.wav");
    std::vector<float> beeps;
    for (int i = 0; i < 6; ++i) {
        const auto beep = tone(44100, 44100 / 4 + 2205 * i, 880, 0.4);
        beeps.insert(beeps.end(), beep.begin(), beep.end());
        beeps.insert(beeps.end(), std::size_t(44100 / 4), 0.0f);
    }
    QVERIFY(writeSound(beeps_, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, { beeps }));
}

void TstMediaPlayer::openRejects_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("failure");

    for (const badsounds::BadSound& bad : badsounds::badSounds(dir_, ding_))
        QTest::newRow(qPrintable(bad.name)) << bad.path << int(bad.failure);
}

// File problems are found before any audio device is looked for: no server needed.
void TstMediaPlayer::openRejects()
{
    QFETCH(QString, file);
    QFETCH(int, failure);

    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    player.setFileName(file);
    Failure kind {};
    const QString error = recording::startError(player, {}, &kind);
    QVERIFY2(!error.isEmpty(), "the player took the file");
    QCOMPARE(error, recording::failureOf(Failure(failure), file));
    QCOMPARE(int(kind), failure);
    QCOMPARE(player.fileName(), file);
    QVERIFY(!player.isPlaying());
}

// The ding and the other sounds played below open too.
void TstMediaPlayer::opensWhatLibsndfileReads_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("frames");

    QTest::newRow("8-bit 8000 Hz") << QStringLiteral("u8.wav") << (SF_FORMAT_WAV | SF_FORMAT_PCM_U8) << 8000 << 1
                                   << 2400;
    QTest::newRow("FLAC, not a wave") << QStringLiteral("suono.flac") << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << 48000
                                      << 2 << 14400;
    QTest::newRow("a single frame") << QStringLiteral("corto.wav") << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 44100 << 1
                                    << 1;
}

void TstMediaPlayer::opensWhatLibsndfileReads()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, frames);
    REQUIRE_AUDIO_SERVER();

    const QString file = dir_ + u'/' + name;
    const auto note = tone(rate, frames, 440, 0.5);
    QVERIFY(writeSound(file, format, rate, std::vector<std::vector<float>>(std::size_t(channels), note)));
    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    player.setFileName(file);
    QCOMPARE(recording::startError(player), QString());
    const QString released = waitReleased(player);
    QVERIFY2(released.isEmpty(), qPrintable(released));
}

void TstMediaPlayer::noAudioServer()
{
    QProcessEnvironment noServer = QProcessEnvironment::systemEnvironment();
    noServer.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + tmp_.filePath(QStringLiteral("nessuno")));
    IN_A_CHILD_PROCESS(noServer);
    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    player.setFileName(ding_);
    QCOMPARE(recording::startError(player), recording::failureOf(Failure::SoundNoDevice, ding_));
    QVERIFY(!player.isPlaying());
}

// The module as the loader finds it, and how a user or the package would mend it; each in a
// process of its own (a module once loaded stays), whose loader looks first in the folder libs.
void TstMediaPlayer::aModuleNotLoadedIsToldAndTriedAgain_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("atOk");
    for (const char* cause :
        { "missing", "without its entries", "writable by others", "a stub library", "a library that appears later" })
        for (const bool atOk : { true, false })
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(
                QLatin1String(cause), atOk ? QStringLiteral("at Ok") : QStringLiteral("at the firing"))))
                << QString::fromLatin1(cause) << atOk;
}

void TstMediaPlayer::aModuleNotLoadedIsToldAndTriedAgain()
{
    QFETCH(QString, cause);
    QFETCH(bool, atOk);
    if (!childrun::inChild()) {
        const QString libs = tmp_.filePath(QStringLiteral("libs-%1").arg(QTest::currentDataTag()).replace(u' ', u'-'));
        QVERIFY(QDir().mkpath(libs));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), libs);
        env.insert(QStringLiteral("VIGLA_TST_LIBS"), libs);
        childrun::runInChild(*this, env);
        return;
    }
    REQUIRE_AUDIO_SERVER();
    const QString libs = qEnvironmentVariable("VIGLA_TST_LIBS");
    const QString module = libs + QStringLiteral("/vigla-sound.so");
    const QString real = QStringLiteral(VIGLA_SOUND_MODULE);
    // The system's libpulse, which a stub in libs hides from the loader.
    const QString pulse = QStringLiteral("/usr/lib/" VIGLA_LIBRARY_ARCH "/libpulse.so.0");
    // Put in place as a package manager does: a new file renamed over the old.
    const auto install = [](const QString& from, const QString& to) {
        const QString part = to + QStringLiteral(".part");
        return QFile::copy(from, part) && ::rename(QFile::encodeName(part), QFile::encodeName(to)) == 0;
    };
    Failure expected {};
    QString library; // the library the report must name
    std::function<bool()> mend;
    if (cause == QLatin1String("missing")) {
        expected = Failure::SoundModuleMissing;
        mend = [&] { return install(real, module); };
    } else if (cause == QLatin1String("without its entries")) {
        QVERIFY(install(QStringLiteral(VIGLA_PLANTED_MODULE), module));
        expected = Failure::SoundModuleIncomplete;
        mend = [&] { return install(real, module); };
    } else if (cause == QLatin1String("writable by others")) {
        QVERIFY(install(real, module));
        QVERIFY(QFile::setPermissions(module, QFile::permissions(module) | QFile::WriteGroup));
        expected = Failure::SoundModuleUnsafe;
        mend = [&] { return QFile::setPermissions(module, QFile::permissions(module) & ~QFile::WriteGroup); };
    } else if (cause == QLatin1String("a stub library")) {
        QVERIFY2(QFileInfo::exists(pulse), qPrintable(pulse));
        QVERIFY(install(real, module));
        library = libs + QStringLiteral("/libpulse.so.0");
        QFile stub(library);
        QVERIFY(stub.open(QIODevice::WriteOnly));
        stub.close();
        expected = Failure::SoundModuleUnloadable;
        mend = [&] { return QFile::remove(library) && QFile::link(pulse, library); };
    } else {
        QVERIFY(install(QStringLiteral(VIGLA_NEEDS_LATER_MODULE), module));
        expected = Failure::SoundLibraryMissing;
        library = QFileInfo(QStringLiteral(VIGLA_LATER_LIBRARY)).fileName();
        mend = [&] { return install(QStringLiteral(VIGLA_LATER_LIBRARY), libs + u'/' + library); };
    }

    TMediaPlayer player(module);
    player.setFileName(ding_);
    const std::optional<DeviceError> first = tryOnce(player, atOk);
    QVERIFY2(first, "the module was taken");
    qInfo("%s", first->what());
    QCOMPARE(int(first->failure()), int(expected));
    QCOMPARE(QFile::decodeName(first->path().c_str()), module);
    if (!library.isEmpty())
        QCOMPARE(QFile::decodeName(first->subject().c_str()), library);
    if (expected == Failure::SoundModuleUnloadable)
        QVERIFY2(!first->reason().empty(), "the loader's reason is lost");

    QVERIFY(mend());
    const std::optional<DeviceError> second = tryOnce(player, atOk);
    QVERIFY2(!second, second ? second->what() : "");
    const QString released = waitReleased(player);
    QVERIFY2(released.isEmpty(), qPrintable(released));
}

// An idle program holds no audio connection nor its thread: neither before the first sound nor
// once a sound has been heard.
void TstMediaPlayer::audioStartsOnFirstOpen()
{
    REQUIRE_AUDIO_SERVER();
    IN_A_CHILD_PROCESS();
    const int before = threadCount();
    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    player.setFileName(ding_);
    QCoreApplication::processEvents();
    QCOMPARE(threadCount(), before);
    // Nor the sound server's library: that comes with the sound module, at the first sound.
    QVERIFY(!mapped("libpulse.so"));
    player.play();
    QVERIFY(QTest::qWaitFor([] { return mapped("libpulse.so"); }, 10000));
    QVERIFY2(threadCount() > before, "the count does not see the sound's thread");
    const QString released = waitReleased(player);
    QVERIFY2(released.isEmpty(), qPrintable(released));
    QCOMPARE(threadCount(), before);
}

void TstMediaPlayer::playsWholeSound_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("our ding") << ding_;
    QTest::newRow("stereo float 22050 Hz") << stereo_;
    QTest::newRow("three channels") << threeChannels_;
    QTest::newRow("beeps, longer than the buffer") << beeps_;
}

void TstMediaPlayer::playsWholeSound()
{
    QFETCH(QString, file);
    REQUIRE_AUDIO_SERVER();
    const Decoded sound = decode(file);
    const auto expected = audibleParts(windowPeaks(sound.mono, sound.rate));
    QVERIFY(!expected.empty());

    Recorder recorder(tmp_.filePath(QStringLiteral("whole.raw")));
    const QString problem = recorder.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    player.setFileName(file);
    player.play();
    QVERIFY(player.isPlaying());
    const QString released = waitReleased(player);
    QVERIFY2(released.isEmpty(), qPrintable(released));
    QVERIFY(recorder.stop());

    const auto parts = audibleParts(recorder.peaks());
    const QString heardAndExpected
        = QStringLiteral("heard %1; the file has %2").arg(describe(parts), describe(expected));
    QVERIFY2(parts.size() == expected.size(), qPrintable(heardAndExpected));
    QVERIFY2(parts[0].begin > 0, "the recording missed the start");
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const QString whole = wholeProblem(parts[i], expected[i].seconds());
        QVERIFY2(whole.isEmpty(), qPrintable(whole + QStringLiteral("; ") + heardAndExpected));
        const int shift = (parts[i].begin - parts[0].begin) - (expected[i].begin - expected[0].begin);
        QVERIFY2(std::abs(shift) <= 5,
            qPrintable(QStringLiteral("part %1 is %2 ms out of place; ").arg(i).arg(shift * 10) + heardAndExpected));
    }
    qInfo("%s", qPrintable(heardAndExpected));
}

// The window's thread may be busy just when the alarm fires: the ding must not stutter.
void TstMediaPlayer::playsThroughBusyEventLoop()
{
    REQUIRE_AUDIO_SERVER();
    Recorder recorder(tmp_.filePath(QStringLiteral("busy.raw")));
    const QString problem = recorder.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    player.setFileName(ding_);
    QCOMPARE(recording::startError(player), QString());
    QThread::msleep(500);
    const QString released = waitReleased(player);
    QVERIFY2(released.isEmpty(), qPrintable(released));
    QVERIFY(recorder.stop());

    const auto parts = audibleParts(recorder.peaks());
    QVERIFY2(parts.size() == 1, qPrintable(describe(parts)));
    const QString whole = wholeProblem(parts[0], dingSeconds_);
    QVERIFY2(whole.isEmpty(), qPrintable(whole));
}

// Each firing does setFileName(), play() anew.
void TstMediaPlayer::playsAgainAtNextFiring()
{
    REQUIRE_AUDIO_SERVER();
    Recorder recorder(tmp_.filePath(QStringLiteral("twice.raw")));
    const QString problem = recorder.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    for (int firing = 0; firing < 2; ++firing) {
        player.setFileName(ding_);
        QCOMPARE(recording::startError(player), QString());
        const QString released = waitReleased(player);
        QVERIFY2(released.isEmpty(), qPrintable(released));
    }
    QVERIFY(recorder.stop());

    const auto parts = audibleParts(recorder.peaks());
    QVERIFY2(parts.size() == 2, qPrintable(describe(parts)));
    for (const Part& part : parts) {
        const QString whole = wholeProblem(part, dingSeconds_);
        QVERIFY2(whole.isEmpty(), qPrintable(whole + QStringLiteral("; ") + describe(parts)));
    }
    qInfo("heard %s", qPrintable(describe(parts)));
}

void TstMediaPlayer::playWhilePlayingRestarts()
{
    REQUIRE_AUDIO_SERVER();
    Recorder recorder(tmp_.filePath(QStringLiteral("restart.raw")));
    const QString problem = recorder.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // The ding is loud only at its strike: a restart shows as a second strike.
    const auto dingPeaks = windowPeaks(decode(ding_).mono, recording::Rate);
    const int strike = *std::max_element(dingPeaks.begin(), dingPeaks.end()) / 2;
    const auto strikes = [&](const std::vector<int>& peaks) { return partsAbove(peaks, strike, 1); };

    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    player.setFileName(ding_);
    QCOMPARE(recording::startError(player), QString());
    // Restarts once the strike has been heard and the sound has been fading for 0.1 s.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const auto peaks = recorder.peaks();
                     const auto heard = strikes(peaks);
                     const auto sound = audibleParts(peaks);
                     return !heard.empty() && !sound.empty() && sound.back().end >= heard[0].end + 10;
                 },
                 20000),
        "the first strike was never heard");
    QVERIFY(player.isPlaying());
    player.play();
    const QString released = waitReleased(player);
    QVERIFY2(released.isEmpty(), qPrintable(released));
    QVERIFY(recorder.stop());

    const auto peaks = recorder.peaks();
    const auto heard = strikes(peaks);
    QVERIFY2(heard.size() == 2, qPrintable(QStringLiteral("strikes: ") + describe(heard)));
    const auto parts = audibleParts(peaks);
    QVERIFY2(!parts.empty(), "nothing heard");
    // The second strike plays on to the ding's whole length.
    const QString whole = wholeProblem({ heard[1].begin, parts.back().end }, dingSeconds_);
    QVERIFY2(whole.isEmpty(), qPrintable(whole + QStringLiteral("; ") + describe(parts)));
    qInfo("strikes %s; sound %s", qPrintable(describe(heard)), qPrintable(describe(parts)));
}

void TstMediaPlayer::closeStopsAndForgets()
{
    REQUIRE_AUDIO_SERVER();
    TMediaPlayer player(QStringLiteral(VIGLA_SOUND_MODULE));
    player.setFileName(ding_);
    QCOMPARE(recording::startError(player), QString());
    QVERIFY(QTest::qWaitFor([] { return !streamsOn().isEmpty(); }, 10000));
    player.close();
    QVERIFY(!player.isPlaying());
    QVERIFY2(QTest::qWaitFor([] { return streamsOn().isEmpty(); }, 10000), qPrintable(streamsOn()));
    QCOMPARE(player.fileName(), ding_);
}

QString TstMediaPlayer::waitReleased(const TMediaPlayer& player)
{
    if (!QTest::qWaitFor([&] { return !player.isPlaying(); }, 30000))
        return QStringLiteral("the player kept its audio stream");
    if (!QTest::qWaitFor([] { return streamsOn().isEmpty(); }, 10000))
        return QStringLiteral("streams left on the server: ") + streamsOn();
    return {};
}

QTEST_GUILESS_MAIN(TstMediaPlayer)
#include "tst_mediaplayer.moc"
