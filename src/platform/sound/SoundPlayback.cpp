#include "platform/sound/SoundPlayback.h"

#include "platform/sound/PulseConnection.h"
#include "reminder/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <sndfile.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vigla {

namespace {

// The server is asked to keep this much ahead of what is heard.
constexpr pa_usec_t BufferUs = 500'000;
// Letting go of a stream drops what the server has not played yet, including what the device is
// about to play; so the sound is followed by silence and the stream is let go only once the
// stream's clock, which counts what has reached the ear, is this far past the sound's end.
constexpr pa_usec_t HeardSlackUs = 100'000;
// What is decoded before the server is reached, to know the content is sound, not only a header;
// kept as the sound's start.
constexpr sf_count_t HeadFrames = 4096;
// How often, while a sound plays, its thread looks whether it has been heard.
constexpr std::uint64_t WatchUs = 20'000;

// Why the sound cannot be played, thrown up to the entry.
struct Refusal
{
    Failure failure;
    int systemError;
};

[[noreturn]] void fail(Failure failure, int systemError = 0)
{
    throw Refusal { failure, systemError };
}

// Why libsndfile opened nothing, by the codes its interface names; any other (its own numbering,
// a system error on a file that is there and readable) means it could not make sense of the content.
Failure openFailure()
{
    switch (sf_error(nullptr)) {
    case SF_ERR_MALFORMED_FILE:
        return Failure::SoundMalformed;
    case SF_ERR_UNSUPPORTED_ENCODING:
        return Failure::SoundEncoding;
    default:
        return Failure::SoundNotRecognised;
    }
}

struct SndfileCloser
{
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// An opened sound file, decoded as it is played.
struct Sound
{
    Sound() = default;
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;
    // libsndfile reads through fd, so the file goes first.
    ~Sound() { file.reset(); }

    UniqueFd fd;
    pa_sample_spec sample {}; // float frames: their rate and channel count
    pa_channel_map map {};
    std::unique_ptr<SNDFILE, SndfileCloser> file;
    sf_count_t frames = 0; // as the header says
    std::vector<float> head; // the first frames
};

// The file named by path, opened through the one descriptor (a pipe or a device is refused without
// blocking on it), its format checked and its start decoded; throws Refusal.
std::unique_ptr<Sound> openSound(const std::string& path)
{
    if (path.empty())
        fail(Failure::SoundNotNamed);
    auto sound = std::make_unique<Sound>();
    sound->fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!sound->fd) {
        if (errno == ENOENT)
            fail(Failure::SoundMissing);
        fail(Failure::SoundUnreadable, errno);
    }
    struct stat status
    {
    };
    if (fstat(sound->fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        fail(Failure::SoundNotAFile);

    SF_INFO info {};
    sound->file.reset(sf_open_fd(sound->fd.get(), SFM_READ, &info, SF_FALSE));
    if (!sound->file)
        fail(openFailure());
    if (info.frames <= 0)
        fail(Failure::SoundEmpty);
    if (info.channels <= 0 || info.samplerate <= 0)
        fail(Failure::SoundMalformed);
    sound->sample.format = PA_SAMPLE_FLOAT32NE;
    sound->sample.rate = std::uint32_t(info.samplerate);
    sound->sample.channels = std::uint8_t(std::min(info.channels, 255));
    if (info.channels > 255
        || !pa_sample_spec_valid(&sound->sample)
        // Wave and FLAC files keep their channels in this order (front left, front right, centre ...).
        || !pa_channel_map_init_extend(&sound->map, sound->sample.channels, PA_CHANNEL_MAP_WAVEEX))
        fail(Failure::SoundFormatRefused);

    // As floats: libsndfile scales every integer format to them, while reading a float file as
    // shorts would round its samples to 0 and 1. Only the start is decoded here, to find a file
    // whose data cannot be; the rest as it plays.
    sound->head.resize(std::size_t(std::min(info.frames, HeadFrames) * info.channels));
    const sf_count_t frames
        = sf_readf_float(sound->file.get(), sound->head.data(), sf_count_t(sound->head.size()) / info.channels);
    if (frames <= 0)
        fail(Failure::SoundDamaged);
    sound->head.resize(std::size_t(frames * info.channels));
    sound->frames = info.frames;
    return sound;
}

// A sound on its way to the server; all of it on the sound's thread.
struct Playback
{
    Sound& sound;
    std::size_t frameBytes;
    std::size_t headDone = 0; // bytes of the head handed over
    std::uint64_t written = 0; // bytes handed to the stream, sound and silence
    bool ended = false; // the decoder has given its last frame
    pa_usec_t heardUs = 0; // once ended: the stream's clock when the sound has surely been heard
    std::uint64_t deadlineUs = 0; // gives up on a stream that stopped advancing

    // The sound, decoded a request at a time straight into the stream's buffer, then silence for
    // as long as it is asked for. Memory stays that of the buffer.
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
        const std::size_t headBytes = sound.head.size() * sizeof(float);
        if (headDone < headBytes) {
            done = std::min(n, headBytes - headDone);
            std::memcpy(out, reinterpret_cast<const char*>(sound.head.data()) + headDone, done);
            headDone += done;
        }
        if (!ended && done < n && headDone == headBytes) {
            const auto want = sf_count_t((n - done) / frameBytes);
            const sf_count_t got = sf_readf_float(sound.file.get(), reinterpret_cast<float*>(out + done), want);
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
        heardUs = pa_bytes_to_usec(soundBytes, &sound.sample) + HeardSlackUs;
        deadlineUs = std::max(deadlineUs, 2 * heardUs + 3'000'000);
    }
};

pa_stream* startStream(PulseConnection& connection, Playback& playback)
{
    Sound& sound = playback.sound;
    pa_stream* const stream = pa_stream_new(connection.context(), "Vigla", &sound.sample, &sound.map);
    if (!stream)
        return nullptr;
    pa_stream_set_write_callback(stream, &Playback::refill, &playback);
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(pa_usec_to_bytes(BufferUs, &sound.sample));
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
}

// Plays the sound to the end, until it has been heard, the server goes, the stream stops
// advancing or the player stops it. A stream the server refuses is heard as nothing, as with a
// muted device; the alarm's message is still shown.
void playOn(PulseConnection& connection, Sound& sound)
{
    Playback playback { sound, pa_frame_size(&sound.sample) };
    // Until the decoder finds the end, the header's length sets the deadline.
    const double headerUs = 1e6 * double(sound.frames) / sound.sample.rate + HeardSlackUs;
    playback.deadlineUs = std::uint64_t(std::min(2 * headerUs + 3e6, 1e15));
    pa_stream* const stream = startStream(connection, playback);
    if (!stream)
        return;
    const auto start = std::chrono::steady_clock::now();
    const auto over = [&] {
        const auto elapsedUs
            = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        const pa_stream_state_t state = pa_stream_get_state(stream);
        pa_usec_t heard = 0;
        return std::uint64_t(elapsedUs) >= playback.deadlineUs || !PA_STREAM_IS_GOOD(state)
            || (playback.ended && state == PA_STREAM_READY && pa_stream_get_time(stream, &heard) == 0
                && heard >= playback.heardUs);
    };
    connection.waitFor(over, UINT64_MAX / 2, WatchUs);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

} // namespace

} // namespace vigla

extern "C" ViglaSoundOutcome vigla_sound_play(const char* path, int wakeFd) noexcept
{
    using namespace vigla;
    try {
        const std::unique_ptr<Sound> sound = openSound(path);
        PulseConnection connection(wakeFd);
        if (!connection.connect()) {
            if (connection.woken())
                return {};
            return { 1 + int(Failure::SoundNoDevice), 0 };
        }
        playOn(connection, *sound);
    } catch (const Refusal& r) {
        return { 1 + int(r.failure), r.systemError };
    } catch (...) { // out of memory: nothing is heard
    }
    return {};
}

extern "C" ViglaSoundOutcome vigla_sound_check(const char* path) noexcept
{
    using namespace vigla;
    try {
        openSound(path);
    } catch (const Refusal& r) {
        return { 1 + int(r.failure), r.systemError };
    } catch (...) { // out of memory: nothing to say before the sound is due
    }
    return {};
}
