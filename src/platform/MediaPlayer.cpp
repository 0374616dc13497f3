#include "platform/MediaPlayer.h"

#include "platform/SoundPlayback.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <cstdint>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vigla {

namespace {

// The sound module, loaded once, at the first sound and on its thread: until then neither libpulse
// nor libsndfile (with the dozen libraries they bring) is in the process. Null when it cannot be.
ViglaSoundPlay soundModule(const std::string& file)
{
    static std::once_flag once;
    static ViglaSoundPlay play = nullptr;
    std::call_once(once, [&file] {
        // Kept for the process's life: a module unloaded under a late callback would crash it.
        if (void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL))
            play = reinterpret_cast<ViglaSoundPlay>(dlsym(module, "vigla_sound_play"));
    });
    return play;
}

// The whole life of one sound, on its own thread: a failure comes back, a stop does not.
std::shared_ptr<const DeviceError> playSound(const std::string& module, const std::string& path, int wakeFd)
{
    const ViglaSoundPlay play = soundModule(module);
    if (!play)
        return std::make_shared<const DeviceError>(Failure::SoundModuleMissing, Error::Details { .path = module });
    const ViglaSoundOutcome outcome = play(path.c_str(), wakeFd);
    if (outcome.failure == 0)
        return nullptr;
    // The module is a file of its own: a number it should not give is a sound that did not play.
    const int first = int(Failure::SoundNotNamed);
    const int last = int(Failure::SoundNoDevice);
    const int failure = outcome.failure - 1;
    const Failure kind = failure >= first && failure <= last ? Failure(failure) : Failure::SoundDamaged;
    return std::make_shared<const DeviceError>(
        kind, Error::Details { .path = path, .systemError = outcome.systemError });
}

} // namespace

struct TMediaPlayer::Session
{
    Session(std::string moduleFile, std::string file)
        : module(std::move(moduleFile))
        , path(std::move(file))
        , wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session()
    {
        stop();
        if (thread.joinable())
            thread.join();
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    // Ends the sound's waits; its thread then lets go of everything and ends.
    void stop() const
    {
        const std::uint64_t one = 1;
        if (wakeFd >= 0 && ::write(wakeFd, &one, sizeof one) < 0) {
            // Only a counter at its maximum refuses, and that one is already readable.
        }
    }

    const std::string module; // the sound module's file
    const std::string path; // as the file system names it
    const int wakeFd;
    std::thread thread;
};

TMediaPlayer::TMediaPlayer(const QString& moduleFile, QObject* parent)
    : QObject(parent)
    , moduleFile_(QFile::encodeName(moduleFile).toStdString())
{
}

TMediaPlayer::~TMediaPlayer()
{
    current_ = nullptr;
    sessions_.clear(); // each stopped and its thread joined
}

QString TMediaPlayer::moduleBesideProgram()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString name = QStringLiteral(VIGLA_MODULE_DIR "/vigla-sound.so");
    const QString installed = QDir::cleanPath(dir + QStringLiteral("/../") + name);
    const QString built = dir + u'/' + name;
    return QFileInfo::exists(installed) || !QFileInfo::exists(built) ? installed : built;
}

void TMediaPlayer::setFileName(const QString& fileName)
{
    fileName_ = fileName;
}

QString TMediaPlayer::fileName() const
{
    return fileName_;
}

void TMediaPlayer::setFailureReport(FailureReport report)
{
    report_ = std::move(report);
}

void TMediaPlayer::play()
{
    close();
    auto session = std::make_unique<Session>(moduleFile_, QFile::encodeName(fileName_).toStdString());
    if (session->wakeFd < 0)
        return; // no descriptor to stop it with: no sound rather than one that cannot be stopped
    Session* const s = session.get();
    s->thread = std::thread([this, s] {
        pthread_setname_np(pthread_self(), "vigla-sound");
        std::shared_ptr<const DeviceError> failure = playSound(s->module, s->path, s->wakeFd);
        // The player outlives the thread (its destructor joins it), and a call still queued when
        // it goes is dropped with it.
        QMetaObject::invokeMethod(
            this, [this, s, failure = std::move(failure)] { ended(s, failure); }, Qt::QueuedConnection);
    });
    sessions_.push_back(std::move(session));
    current_ = s;
}

void TMediaPlayer::close()
{
    if (current_)
        current_->stop();
    current_ = nullptr;
}

bool TMediaPlayer::isPlaying() const
{
    return current_ != nullptr;
}

void TMediaPlayer::ended(const Session* session, const std::shared_ptr<const DeviceError>& failure)
{
    const bool current = session == current_;
    if (current)
        current_ = nullptr;
    // Its thread has nothing left to do: the join is immediate.
    std::erase_if(sessions_, [session](const std::unique_ptr<Session>& s) { return s.get() == session; });
    if (current && failure && report_)
        report_(*failure);
}

} // namespace vigla
