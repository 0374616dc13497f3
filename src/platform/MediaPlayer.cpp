#include "platform/MediaPlayer.h"

#include "platform/sound/SoundPlayback.h"

#include "reminder/UniqueFd.h"

#include <QFile>
#include <QMetaObject>
#include <cerrno>
#include <cstdint>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vigla {

namespace {

struct SoundModule
{
    ViglaSoundPlay play;
    ViglaSoundCheck check;
};

// Why the loader refused the module, from its message: which library (none: the module itself)
// and what of it. The descriptor's name the loader was given is put back as the module's.
DeviceError loadFailure(const std::string& module, const std::string& through, std::string message)
{
    for (std::size_t at = message.find(through); at != std::string::npos;
         at = message.find(through, at + module.size()))
        message.replace(at, through.size(), module);
    std::string library;
    std::string reason = message;
    if (const std::size_t colon = message.find(": "); colon != std::string::npos) {
        library = message.substr(0, colon);
        reason = message.substr(colon + 2);
    }
    if (library == module)
        library.clear();
    // glibc's words when no file of that name is found (untranslated: the locale's are said whole).
    if (!library.empty() && reason.starts_with("cannot open shared object file"))
        return DeviceError(Failure::SoundLibraryMissing, { .subject = library, .path = module });
    return DeviceError(Failure::SoundModuleUnloadable, { .subject = library, .path = module, .reason = reason });
}

// The sound module, loaded at the first sound or check that finds it loadable, on that sound's
// thread: until then neither libpulse nor libsndfile (with the dozen libraries they bring) is in
// the process. A failure is not kept: the next sound tries again, and finds a library installed
// meanwhile. Throws DeviceError.
SoundModule soundModule(const std::string& file)
{
    static std::mutex mutex;
    static std::optional<SoundModule> loaded;
    const std::lock_guard lock(mutex);
    if (loaded)
        return *loaded;
    // The file checked is the file loaded: through the descriptor, not its name again.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        throw DeviceError(Failure::SoundModuleMissing, { .path = file, .systemError = errno });
    struct stat status
    {
    };
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_uid != 0 && status.st_uid != geteuid())
        || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw DeviceError(Failure::SoundModuleUnsafe, { .path = file });
    const std::string through = "/proc/self/fd/" + std::to_string(fd.get());
    void* const module = dlopen(through.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* const message = dlerror();
        throw loadFailure(file, through, message ? message : "");
    }
    const auto play = reinterpret_cast<ViglaSoundPlay>(dlsym(module, "vigla_sound_play"));
    const auto check = reinterpret_cast<ViglaSoundCheck>(dlsym(module, "vigla_sound_check"));
    if (!play || !check) {
        // Nothing of it has run but its constructors: let go, so that a mended file is loaded anew.
        dlclose(module);
        throw DeviceError(Failure::SoundModuleIncomplete,
            { .subject = play ? "vigla_sound_check" : "vigla_sound_play", .path = file });
    }
    // Kept for the process's life: a module unloaded under a late callback would crash it.
    loaded = SoundModule { play, check };
    return *loaded;
}

// The module's outcome as a failure of the sound at path; null when it played or was stopped.
std::shared_ptr<const DeviceError> failureOf(const ViglaSoundOutcome& outcome, const std::string& path)
{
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

// The whole life of one sound (or of its check), on its own thread: a failure comes back, a stop
// does not.
std::shared_ptr<const DeviceError> runSound(const std::string& module, const std::string& path, int wakeFd)
{
    try {
        const SoundModule sound = soundModule(module);
        return failureOf(wakeFd >= 0 ? sound.play(path.c_str(), wakeFd) : sound.check(path.c_str()), path);
    } catch (const DeviceError& e) {
        return std::make_shared<const DeviceError>(e);
    }
}

} // namespace

struct TMediaPlayer::Session
{
    Session(std::string moduleFile, std::string file, bool playing)
        : module(std::move(moduleFile))
        , path(std::move(file))
        , wakeFd(playing ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1)
    {
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session()
    {
        stop();
        if (thread.joinable())
            thread.join();
    }
    // Ends the sound's waits; its thread then lets go of everything and ends.
    void stop() const
    {
        const std::uint64_t one = 1;
        if (wakeFd && ::write(wakeFd.get(), &one, sizeof one) < 0) {
            // Only a counter at its maximum refuses, and that one is already readable.
        }
    }

    const std::string module; // the sound module's file
    const std::string path; // as the file system names it
    const UniqueFd wakeFd; // none for a check, which has no wait to end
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
    checking_ = nullptr;
    sessions_.clear(); // each stopped and its thread joined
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

TMediaPlayer::Session* TMediaPlayer::start(bool playing)
{
    auto session = std::make_unique<Session>(moduleFile_, QFile::encodeName(fileName_).toStdString(), playing);
    if (playing && !session->wakeFd)
        return nullptr; // no descriptor to stop it with: no sound rather than one that cannot be stopped
    Session* const s = session.get();
    s->thread = std::thread([this, s] {
        pthread_setname_np(pthread_self(), "vigla-sound");
        std::shared_ptr<const DeviceError> failure = runSound(s->module, s->path, s->wakeFd.get());
        // The player outlives the thread (its destructor joins it), and a call still queued when
        // it goes is dropped with it.
        QMetaObject::invokeMethod(
            this, [this, s, failure = std::move(failure)] { ended(s, failure); }, Qt::QueuedConnection);
    });
    sessions_.push_back(std::move(session));
    return s;
}

void TMediaPlayer::play()
{
    close();
    current_ = start(true);
}

void TMediaPlayer::check()
{
    checking_ = start(false);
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
    const bool wanted = session == current_ || session == checking_;
    if (session == current_)
        current_ = nullptr;
    if (session == checking_)
        checking_ = nullptr;
    // Its thread has nothing left to do: the join is immediate.
    std::erase_if(sessions_, [session](const std::unique_ptr<Session>& s) { return s.get() == session; });
    if (wanted && failure && report_)
        report_(*failure);
}

} // namespace vigla
