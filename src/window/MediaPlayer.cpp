#include "window/MediaPlayer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>
#include <algorithm>
#include <array>
#include <memory>
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <sndfile.h>
#include <utility>
#include <vector>

namespace vigla {

namespace {

// Polling interval while a sound plays: feeds the stream and watches for its end.
constexpr int kTickMs = 20;
// The stream's buffer is asked to hold the whole sound, so that a busy event loop cannot starve it,
// up to this much audio; longer sounds are fed as they play.
constexpr qint64 kMaxBufferUs = 2'000'000;
constexpr qint64 kBufferSlackUs = 200'000;
// Silence written after the sound beyond the buffer's latency, so that rounding never leaves
// processedUSecs() just short of the mark.
constexpr qint64 kPaddingSlackUs = 50'000;
// Decoded sounds larger than this are refused rather than allocated.
constexpr qint64 kMaxSoundBytes = qint64(1) << 30;
// How long a sound server may take to answer before it counts as missing.
constexpr qint64 kServerAnswerMs = 3000;

// Qt 6.4 looks for its sound server once, at the first use of its audio classes, and if none is
// there it never looks again: until Qt has found one, we look first, the way Qt will.
bool qtAudioUp = false;

bool soundServerAnswers()
{
    const std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(), pa_mainloop_free);
    if (!loop)
        return false;
    const std::unique_ptr<pa_context, decltype(&pa_context_unref)> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "Vigla"), pa_context_unref);
    if (!context || pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        return false;
    QElapsedTimer clock;
    clock.start();
    bool ready = false;
    while (!clock.hasExpired(kServerAnswerMs)) {
        const pa_context_state_t state = pa_context_get_state(context.get());
        if (state == PA_CONTEXT_READY) {
            ready = true;
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_prepare(loop.get(), 50'000) < 0
            || pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0)
            break;
    }
    pa_context_disconnect(context.get());
    return ready;
}

// Qt 6.4 meets every underrun of a pushed stream (the end of each sound is one) with a drain request
// that carries the sink's address, and stopping the sink leaves that request open: deleted before
// the server's answer is in, the sink would be called on freed memory from Qt's audio thread. The
// server answers a connection's requests in turn and, once it has confirmed a stream's deletion,
// says no more of it; so a stopped sink can go once a stream started after it is ready, or once
// Qt's connection has failed (FatalError), which drops every open request. Till then it waits in
// a list shared by all players and never destroyed, so that the end of the process deletes none.
std::vector<std::unique_ptr<QAudioSink>>& stoppedSinks()
{
    static auto* const sinks = new std::vector<std::unique_ptr<QAudioSink>>;
    return *sinks;
}

void keepStopped(std::unique_ptr<QAudioSink> sink)
{
    stoppedSinks().push_back(std::move(sink));
}

// Called once start() has returned on another sink.
void dropStopped(const QAudioSink& later, bool laterStarted)
{
    if (!laterStarted && later.error() != QAudio::FatalError)
        return;
    // Taken out first: a sink's destructor runs the event loop, which may play again.
    const std::vector<std::unique_ptr<QAudioSink>> done = std::move(stoppedSinks());
    stoppedSinks().clear();
}

[[noreturn]] void fail(const QString& fileName, const QString& reason)
{
    throw DeviceError(QStringLiteral("Impossibile aprire il suono '%1': %2")
                          .arg(QDir::toNativeSeparators(fileName), reason)
                          .toStdString());
}

// libsndfile's own words, without the final full stop: they go inside our parentheses.
QString sndfileError(SNDFILE* file)
{
    QString text = QString::fromLocal8Bit(sf_strerror(file)).trimmed();
    while (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

struct SndfileCloser
{
    void operator()(SNDFILE* file) const { sf_close(file); }
};

} // namespace

struct TMediaPlayer::Sound
{
    QAudioDevice device;
    QAudioFormat format;
    QByteArray pcm; // interleaved float frames
};

struct TMediaPlayer::Playback
{
    QByteArray pcm; // shared with the Sound
    std::unique_ptr<QAudioSink> sink;
    QIODevice* stream = nullptr; // owned by the sink; we push into it
    qsizetype written = 0;
    qsizetype total = 0; // the sound and the silence after it
    qint64 endUs = 0; // processedUSecs() at which the last sample has surely been heard
    QElapsedTimer clock;
    qint64 deadlineMs = 0; // gives up on a stream that stopped advancing
};

TMediaPlayer::TMediaPlayer(QObject* parent)
    : QObject(parent)
    , tick_(new QTimer(this))
{
    tick_->setInterval(kTickMs);
    connect(tick_, &QTimer::timeout, this, &TMediaPlayer::feed);
}

TMediaPlayer::~TMediaPlayer()
{
    release();
}

void TMediaPlayer::setFileName(const QString& fileName)
{
    fileName_ = fileName;
}

QString TMediaPlayer::fileName() const
{
    return fileName_;
}

void TMediaPlayer::open()
{
    close();
    if (fileName_.isEmpty())
        throw DeviceError("Impossibile aprire il suono: nessun file indicato");

    const QFileInfo info(fileName_);
    if (!info.exists())
        fail(fileName_, QStringLiteral("il file non esiste"));
    if (!info.isFile())
        fail(fileName_, QStringLiteral("non è un file"));
    {
        // libsndfile would call a permission problem an unknown format.
        QFile probe(fileName_);
        if (!probe.open(QIODevice::ReadOnly))
            fail(fileName_, QStringLiteral("il file non è leggibile (%1)").arg(probe.errorString()));
    }

    SF_INFO sfInfo {};
    const std::unique_ptr<SNDFILE, SndfileCloser> file(
        sf_open(QFile::encodeName(fileName_).constData(), SFM_READ, &sfInfo));
    if (!file)
        fail(fileName_, QStringLiteral("non è un file wave valido (%1)").arg(sndfileError(nullptr)));
    if (sfInfo.frames <= 0)
        fail(fileName_, QStringLiteral("il file non contiene alcun suono"));
    if (sfInfo.channels <= 0 || sfInfo.samplerate <= 0)
        fail(fileName_, QStringLiteral("non è un file wave valido (formato senza canali o frequenza)"));
    const qint64 frameBytes = qint64(sfInfo.channels) * qint64(sizeof(float));
    if (sfInfo.frames > kMaxSoundBytes / frameBytes)
        fail(fileName_, QStringLiteral("il suono è troppo lungo"));

    auto sound = std::make_unique<Sound>();
    sound->pcm.resize(qsizetype(sfInfo.frames * frameBytes));
    // As floats: libsndfile scales every integer format to them, while reading a float file as
    // shorts would round its samples to 0 and 1.
    const sf_count_t frames = sf_readf_float(file.get(), reinterpret_cast<float*>(sound->pcm.data()), sfInfo.frames);
    if (frames <= 0)
        fail(fileName_, QStringLiteral("il file è danneggiato (%1)").arg(sndfileError(file.get())));
    sound->pcm.resize(qsizetype(frames * frameBytes));

    sound->format.setSampleRate(sfInfo.samplerate);
    sound->format.setChannelCount(sfInfo.channels);
    sound->format.setSampleFormat(QAudioFormat::Float);

    if (!qtAudioUp && !soundServerAnswers())
        fail(fileName_, QStringLiteral("nessun dispositivo audio disponibile"));
    // The first call here brings up Qt's audio backend (a PulseAudio connection and its thread).
    sound->device = QMediaDevices::defaultAudioOutput();
    if (sound->device.isNull())
        fail(fileName_, QStringLiteral("nessun dispositivo audio disponibile"));
    qtAudioUp = true;
    {
        // Qt goes on listing the devices of a server that has gone away; a sink finds out.
        QAudioSink probe(sound->device, sound->format);
        const bool started = probe.start() != nullptr;
        const bool live = started && probe.error() == QAudio::NoError;
        probe.stop();
        dropStopped(probe, started);
        if (!live)
            fail(fileName_, QStringLiteral("nessun dispositivo audio disponibile"));
    }
    if (!sound->device.isFormatSupported(sound->format))
        fail(fileName_,
            QStringLiteral("il dispositivo audio non accetta il formato del suono (%1 Hz, %2 canali)")
                .arg(sfInfo.samplerate)
                .arg(sfInfo.channels));
    sound_ = std::move(sound);
}

void TMediaPlayer::play()
{
    release();
    if (!sound_)
        return;

    const QAudioFormat& format = sound_->format;
    auto playback = std::make_unique<Playback>();
    playback->pcm = sound_->pcm;
    const qint64 soundUs = format.durationForBytes(playback->pcm.size());
    playback->sink = std::make_unique<QAudioSink>(sound_->device, format);
    // Pushed, not pulled: Qt 6.4's pull mode reads whole 20 ms periods only, and stalls while the
    // server asks for less.
    playback->sink->setBufferSize(format.bytesForDuration(std::min(soundUs + kBufferSlackUs, kMaxBufferUs)));
    playback->stream = playback->sink->start();
    const bool started = playback->stream != nullptr;
    if (!started || playback->sink->error() != QAudio::NoError) {
        dropStopped(*playback->sink, started);
        return; // nothing is heard, as with a muted device; the alarm's message is still shown
    }

    // Stopping a stream drops whatever the server has not played yet. processedUSecs() follows the
    // server's read position less the device latency it has measured; against what that measure
    // misses, the sound is followed by silence as long as the stream's buffer, and the sink is
    // released only once processedUSecs() is that far past the sound's end.
    const qint64 latencyUs = format.durationForBytes(playback->sink->bufferSize());
    playback->total = playback->pcm.size() + format.bytesForDuration(latencyUs + kPaddingSlackUs);
    playback->endUs = soundUs + latencyUs;
    playback->deadlineMs = 2 * format.durationForBytes(playback->total) / 1000 + 3000;
    playback->clock.start();
    playback_ = std::move(playback);
    // Only now: deleting a sink runs the event loop, which may call play() again.
    dropStopped(*playback_->sink, true);
    feed();
    if (playback_)
        tick_->start();
}

void TMediaPlayer::close()
{
    release();
    sound_.reset();
}

bool TMediaPlayer::isPlaying() const
{
    return playback_ != nullptr;
}

void TMediaPlayer::feed()
{
    if (!playback_)
        return;
    Playback& p = *playback_;
    if (p.sink->state() == QAudio::StoppedState && p.sink->error() != QAudio::NoError) {
        release(); // the audio server went away
        return;
    }

    // Whole frames only: Qt 6.4 keeps PulseAudio's lock after a refused write, and then hangs.
    static constexpr std::array<char, 4096> silence {};
    const qsizetype frame = p.sink->format().bytesPerFrame();
    const qsizetype silenceChunk = qsizetype(silence.size()) / frame * frame;
    qsizetype room = p.sink->bytesFree() / frame * frame;
    while (room > 0 && p.written < p.total) {
        qint64 n = 0;
        if (p.written < p.pcm.size())
            n = p.stream->write(p.pcm.constData() + p.written, std::min(room, p.pcm.size() - p.written));
        else
            n = p.stream->write(silence.data(), std::min({ room, p.total - p.written, silenceChunk }));
        if (n <= 0)
            break;
        p.written += qsizetype(n);
        room -= qsizetype(n);
    }

    if ((p.written >= p.total && p.sink->processedUSecs() >= p.endUs) || p.clock.hasExpired(p.deadlineMs))
        release();
}

void TMediaPlayer::release()
{
    tick_->stop();
    const std::unique_ptr<Playback> old = std::move(playback_);
    if (!old)
        return;
    old->sink->stop();
    keepStopped(std::move(old->sink));
}

} // namespace vigla
