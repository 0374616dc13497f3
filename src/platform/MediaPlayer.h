#pragma once
// The sound of an alarm: a narrow player interface and the real player on libsndfile and PulseAudio.
#include "reminder/Error.h"

#include <QObject>
#include <QString>
#include <memory>
#include <string>

class QTimer;

namespace vigla {

class PulseConnection;

class AudioPlayer
{
public:
    virtual ~AudioPlayer() = default;
    virtual void setFileName(const QString& fileName) = 0;
    virtual QString fileName() const = 0;
    // Closes a device still open from an earlier firing, then opens the file; throws DeviceError.
    virtual void open() = 0;
    // Starts playing and returns at once; a failure to start is not reported.
    virtual void play() = 0;
    virtual void close() = 0;
};

// Decodes the file with libsndfile (WAV, and whatever else it reads: FLAC, Ogg, MP3 ...) as it
// plays, a buffer at a time on the sound server's thread, and plays it as float samples through
// the PulseAudio server (or PipeWire's, which speaks its protocol): memory stays bounded whatever
// the sound's length. open() checks the file and decodes its start, so that its errors are named
// then. The connection is made by open() and let go, with the file, once the sound has been
// heard: an idle program holds no audio connection nor thread nor sound, and a server that was
// restarted in between is simply found again.
class TMediaPlayer : public QObject, public AudioPlayer
{
    Q_OBJECT
public:
    explicit TMediaPlayer(QObject* parent = nullptr);
    ~TMediaPlayer() override;
    void setFileName(const QString& fileName) override;
    QString fileName() const override;
    void open() override;
    // Plays the opened sound from its start, cutting off a sound still playing. Without an opened
    // sound, or once it has been heard (the sound and connection are gone then: open() again), it
    // does nothing.
    void play() override;
    // Stops playing and forgets the sound; the file name stays.
    void close() override;
    // From play() until the last sample has been heard and the audio stream released.
    bool isPlaying() const;

private:
    struct Sound;
    struct Playback;
    void watch();
    void stopPlayback();
    void finish();

    QString fileName_;
    std::unique_ptr<Sound> sound_;
    std::unique_ptr<PulseConnection> connection_;
    std::unique_ptr<Playback> playback_;
    QTimer* tick_; // runs only while playing
};

} // namespace vigla
