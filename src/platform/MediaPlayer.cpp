#include "platform/MediaPlayer.h"

#include "platform/Ansi.h"
#include "platform/PulseConnection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <memory>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <sndfile.h>
#include <string>
#include <utility>
#include <vector>

namespace vigla {

namespace {

// How often, while a sound plays, the window's thread looks whether it has been heard.
constexpr int kTickMs = 20;
// The server is asked to keep this much ahead of what is heard; the server's own thread of ours
// refills it, so a busy window does not starve it.
constexpr pa_usec_t kBufferUs = 500'000;
// Letting go of a stream drops what the server has not played yet, including what the device is
// about to play; so the sound is followed by silence and the stream is let go only once the
// stream's clock, which counts what has reached the ear, is this far past the sound's end.
constexpr pa_usec_t kHeardSlackUs = 100'000;
// What open() decodes to know the content is sound, not only a header; kept as the sound's start.
constexpr sf_count_t kHeadFrames = 4096;

[[noreturn]] void fail(const QString& fileName, const QString& reason)
{
    throw DeviceError(
        Failure::SoundOpen, { .path = QFile::encodeName(fileName).toStdString(), .reason = toAnsi(reason) });
}

// libsndfile's own words, without the final full stop: they go inside our parentheses.
QString sndfileError(SNDFILE* file)
{
    // Its system error, and its error 7 (given by its MPEG reader for undecodable data too), speak
    // of a missing file or a pipe; but the file is there and readable by then: what it could not
    // make sense of is the content.
    constexpr int kSndfileBadFile = 7;
    if (const int code = sf_error(file); code == SF_ERR_SYSTEM || code == kSndfileBadFile)
        return QStringLiteral("formato non riconosciuto");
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

// An opened sound file, decoded as it is played.
struct TMediaPlayer::Sound
{
    pa_sample_spec sample {}; // float frames: their rate and channel count
    pa_channel_map map {};
    std::unique_ptr<SNDFILE, SndfileCloser> file;
    sf_count_t frames = 0; // as the header says
    std::vector<float> head; // the first frames, read by open()
    bool started = false; // read past the head: a new play() seeks back first
};

struct TMediaPlayer::Playback
{
    Sound* sound = nullptr;
    std::size_t frameBytes = 0;
    // Written by the server's thread, read by the window's, both under the loop's lock.
    std::size_t headDone = 0; // bytes of the head handed over
    std::uint64_t written = 0; // bytes handed to the stream, sound and silence
    bool ended = false; // the decoder has given its last frame
    pa_usec_t heardUs = 0; // once ended: the stream's clock when the sound has surely been heard
    pa_stream* stream = nullptr;
    QElapsedTimer clock;
    qint64 deadlineMs = 0; // gives up on a stream that stopped advancing

    // On the server's thread: the sound, decoded a request at a time straight into the stream's
    // buffer, then silence for as long as it is asked for. Memory stays that of the buffer, and
    // the window's thread never decodes.
    static void refill(pa_stream* stream, std::size_t nbytes, void* data)
    {
        auto* p = static_cast<Playback*>(data);
        while (nbytes >= p->frameBytes) {
            void* buffer = nullptr;
            std::size_t n = nbytes;
            if (pa_stream_begin_write(stream, &buffer, &n) < 0 || !buffer)
                return;
            n = std::min(n, nbytes) / p->frameBytes * p->frameBytes;
            if (n == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            const std::size_t sound = p->fill(static_cast<char*>(buffer), n);
            std::memset(static_cast<char*>(buffer) + sound, 0, n - sound);
            if (pa_stream_write(stream, buffer, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            p->written += n;
            nbytes -= n;
        }
    }

    // Puts up to n bytes of sound at out; returns how many. A read error ends the sound there.
    std::size_t fill(char* out, std::size_t n)
    {
        std::size_t done = 0;
        const std::size_t headBytes = sound->head.size() * sizeof(float);
        if (headDone < headBytes) {
            done = std::min(n, headBytes - headDone);
            std::memcpy(out, reinterpret_cast<const char*>(sound->head.data()) + headDone, done);
            headDone += done;
        }
        if (!ended && done < n && headDone == headBytes) {
            sound->started = true;
            const auto want = sf_count_t((n - done) / frameBytes);
            const sf_count_t got = sf_readf_float(sound->file.get(), reinterpret_cast<float*>(out + done), want);
            if (got > 0)
                done += std::size_t(got) * frameBytes;
            if (got < want)
                end(written + done);
        }
        return done;
    }

    void end(std::uint64_t soundBytes)
    {
        ended = true;
        const pa_sample_spec format = sound->sample;
        heardUs = pa_bytes_to_usec(soundBytes, &format) + kHeardSlackUs;
        deadlineMs = std::max(deadlineMs, qint64(2 * heardUs / 1000) + 3000);
    }
};

TMediaPlayer::TMediaPlayer(QObject* parent)
    : QObject(parent)
    , tick_(new QTimer(this))
{
    tick_->setInterval(kTickMs);
    connect(tick_, &QTimer::timeout, this, &TMediaPlayer::watch);
}

TMediaPlayer::~TMediaPlayer()
{
    finish();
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
        throw DeviceError(Failure::SoundOpen, { .reason = toAnsi(QStringLiteral("nessun file indicato")) });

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
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(QFile::encodeName(fileName_).constData(), SFM_READ, &sfInfo));
    if (!file)
        fail(fileName_, QStringLiteral("non è un file wave valido (%1)").arg(sndfileError(nullptr)));
    if (sfInfo.frames <= 0)
        fail(fileName_, QStringLiteral("il file non contiene alcun suono"));
    if (sfInfo.channels <= 0 || sfInfo.samplerate <= 0)
        fail(fileName_, QStringLiteral("non è un file wave valido (formato senza canali o frequenza)"));
    auto sound = std::make_unique<Sound>();
    sound->sample.format = PA_SAMPLE_FLOAT32NE;
    sound->sample.rate = std::uint32_t(sfInfo.samplerate);
    sound->sample.channels = std::uint8_t(std::min(sfInfo.channels, 255));
    if (sfInfo.channels > 255
        || !pa_sample_spec_valid(&sound->sample)
        // Wave and FLAC files keep their channels in this order (front left, front right, centre ...).
        || !pa_channel_map_init_extend(&sound->map, sound->sample.channels, PA_CHANNEL_MAP_WAVEEX))
        fail(fileName_,
            QStringLiteral("il dispositivo audio non accetta il formato del suono (%1 Hz, %2 canali)")
                .arg(sfInfo.samplerate)
                .arg(sfInfo.channels));

    // As floats: libsndfile scales every integer format to them, while reading a float file as
    // shorts would round its samples to 0 and 1. Only the start is decoded here, to find a file
    // whose data cannot be; the rest as it plays.
    sound->head.resize(std::size_t(std::min(sfInfo.frames, kHeadFrames) * sfInfo.channels));
    const sf_count_t frames
        = sf_readf_float(file.get(), sound->head.data(), sf_count_t(sound->head.size()) / sfInfo.channels);
    if (frames <= 0)
        fail(fileName_, QStringLiteral("il file è danneggiato (%1)").arg(sndfileError(file.get())));
    sound->head.resize(std::size_t(frames * sfInfo.channels));
    sound->frames = sfInfo.frames;
    sound->file.reset(file.release());

    auto connection = std::make_unique<PulseConnection>();
    if (!connection->connect())
        fail(fileName_, QStringLiteral("nessun dispositivo audio disponibile"));
    connection_ = std::move(connection);
    sound_ = std::move(sound);
}

void TMediaPlayer::play()
{
    stopPlayback();
    if (!sound_ || !connection_)
        return;

    // Played again from its start: the head is still there, the rest is read anew. No callback
    // reads the file now, the last stream being gone.
    if (sound_->started) {
        if (sf_seek(sound_->file.get(), sf_count_t(sound_->head.size()) / sound_->sample.channels, SEEK_SET) < 0) {
            finish();
            return;
        }
        sound_->started = false;
    }
    auto playback = std::make_unique<Playback>();
    playback->sound = sound_.get();
    playback->frameBytes = pa_frame_size(&sound_->sample);
    // Until the decoder finds the end, the header's length sets the deadline.
    const double headerMs = 1000.0 * double(sound_->frames) / sound_->sample.rate + kHeardSlackUs / 1000.0;
    playback->deadlineMs = qint64(std::min(2 * headerMs + 3000, 1e15));

    const auto startStream = [&]() -> pa_stream* {
        const PulseLock lock(connection_->loop());
        if (!connection_->ready())
            return nullptr;
        pa_stream* const stream = pa_stream_new(connection_->context(), "Vigla", &sound_->sample, &sound_->map);
        if (!stream)
            return nullptr;
        pa_stream_set_write_callback(stream, &Playback::refill, playback.get());
        pa_buffer_attr attr;
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = std::uint32_t(pa_usec_to_bytes(kBufferUs, &sound_->sample));
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = std::uint32_t(-1);
        attr.fragsize = std::uint32_t(-1);
        const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_unref(stream);
            return nullptr;
        }
        return stream;
    };
    playback->stream = startStream();
    if (!playback->stream) {
        // Nothing is heard, as with a muted device; the alarm's message is still shown. The
        // connection goes now (outside the lock: that joins its thread), and the sound with it.
        finish();
        return;
    }
    playback->clock.start();
    playback_ = std::move(playback);
    tick_->start();
}

void TMediaPlayer::close()
{
    finish();
}

bool TMediaPlayer::isPlaying() const
{
    return playback_ != nullptr;
}

void TMediaPlayer::watch()
{
    if (!playback_ || !connection_) {
        finish();
        return;
    }
    bool done = false;
    {
        const PulseLock lock(connection_->loop());
        done = playback_->clock.hasExpired(playback_->deadlineMs);
        const pa_stream_state_t state = pa_stream_get_state(playback_->stream);
        pa_usec_t heard = 0;
        if (!PA_STREAM_IS_GOOD(state)) // the server went away
            done = true;
        else if (playback_->ended && state == PA_STREAM_READY && pa_stream_get_time(playback_->stream, &heard) == 0
            && heard >= playback_->heardUs)
            done = true;
    }
    if (done)
        finish();
}

void TMediaPlayer::stopPlayback()
{
    tick_->stop();
    const std::unique_ptr<Playback> old = std::move(playback_);
    if (!old || !connection_)
        return;
    const PulseLock lock(connection_->loop());
    // Under the lock no callback runs; after it none is made for this stream.
    pa_stream_set_write_callback(old->stream, nullptr, nullptr);
    pa_stream_disconnect(old->stream);
    pa_stream_unref(old->stream);
}

// Once heard or stopped nothing of the sound stays: neither the file nor the connection.
void TMediaPlayer::finish()
{
    stopPlayback();
    connection_.reset();
    sound_.reset();
}

} // namespace vigla
