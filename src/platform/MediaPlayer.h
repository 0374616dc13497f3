#pragma once
// The sound of an alarm: a narrow player interface and the real player on libsndfile and PulseAudio.
#include "reminder/Error.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vigla {

class AudioPlayer
{
public:
    using FailureReport = std::function<void(const DeviceError&)>;

    virtual ~AudioPlayer() = default;
    virtual void setFileName(const QString& fileName) = 0;
    virtual QString fileName() const = 0;
    // Opens the file and plays it from its start, in place of a sound still playing, and returns
    // at once. A sound that cannot be played is handed, later and on the caller's thread, to the
    // failure report.
    virtual void play() = 0;
    // Stops playing and forgets the sound; a failure not yet reported is not.
    virtual void close() = 0;
    // Checks, off the caller's thread, what can be known of the sound before it is due: the sound
    // module loads, the file opens and its format is read. A failure is handed to the failure
    // report, as one of play() is; a later check takes the place of one not yet answered.
    virtual void check() = 0;
    virtual void setFailureReport(FailureReport report) = 0;
};

// Decodes the file with libsndfile (WAV, and whatever else it reads: FLAC, Ogg, MP3 ...) as it
// plays, a buffer at a time, and plays it as float samples through the PulseAudio server (or
// PipeWire's, which speaks its protocol): memory stays bounded whatever the sound's length.
// Everything of a sound happens on a thread of its own (the file read, the server's connection,
// the stream): the caller's thread never waits on the disk or on the server, and takes no lock that
// thread holds. The thread, the file and the connection last as long as the sound: an idle program
// holds none, and a server that was restarted in between is simply found again. libsndfile and
// libpulse are in the sound module (sound/SoundPlayback.h), loaded on a sound's thread at the
// first sound or check that finds it loadable; until then every sound tries it again.
class TMediaPlayer : public QObject, public AudioPlayer
{
    Q_OBJECT
public:
    // moduleFile: the sound module, vigla-sound.so, taken only when it is a file owned by root or
    // the user and writable by no one else.
    explicit TMediaPlayer(const QString& moduleFile, QObject* parent = nullptr);
    ~TMediaPlayer() override;
    void setFileName(const QString& fileName) override;
    QString fileName() const override;
    void play() override;
    void close() override;
    void check() override;
    void setFailureReport(FailureReport report) override;
    // From play() until the sound has been heard, stopped, or found unplayable.
    bool isPlaying() const;

private:
    struct Session;
    Session* start(bool playing);
    void ended(const Session* session, const std::shared_ptr<const DeviceError>& failure);

    const std::string moduleFile_;
    QString fileName_;
    FailureReport report_;
    // The sound playing, if any, last; before it those stopped whose threads are still ending.
    std::vector<std::unique_ptr<Session>> sessions_;
    Session* current_ = nullptr;
    Session* checking_ = nullptr; // the last check, until it is answered
};

} // namespace vigla
