#include "platform/Launcher.h"

#include "platform/CommandLine.h"
#include "platform/Environment.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vigla {

namespace {
// glibc 2.36 declares pidfd_open without C linkage for C++: the system call itself.
int openPidFd(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}
} // namespace

ProcessLauncher::ProcessLauncher()
    : sweep_(std::make_unique<QTimer>())
{
    sweep_->setInterval(1000);
    QObject::connect(sweep_.get(), &QTimer::timeout, [this] { reap(); });
}

ProcessLauncher::~ProcessLauncher() = default;

namespace {

// The user's, without the desktop's activation token or startup id we were started with: they
// were for our window.
std::vector<std::string> childEnvironment()
{
    std::vector<std::string> variables = userEnvironment();
    std::erase_if(variables, [](const std::string& entry) {
        return entry.starts_with("XDG_ACTIVATION_TOKEN=") || entry.starts_with("DESKTOP_STARTUP_ID=");
    });
    return variables;
}

} // namespace

void ProcessLauncher::start(const QString& commandLine)
{
    // Its words name files, so the line crosses as the file system names them: a program in a folder
    // named outside Windows-1252 starts all the same. The splitting's quote and blank are ASCII, the
    // same byte in every encoding a file system uses.
    std::vector<std::string> words = splitCommandLine(QFile::encodeName(commandLine).toStdString());
    if (words.empty())
        return;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // posix_spawn shares our memory until the exec (no copy of the page tables, unlike a fork of
    // this process) and returns only once the exec has succeeded or failed.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Our descriptors (the X connection, the settings file, the sound) are none of its business.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<std::string> variables = childEnvironment();
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv.front(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed)
        return;

    // It is our child now: reaped when it ends, watched through a descriptor for its process.
    Child child { pid, UniqueFd(openPidFd(pid)), nullptr };
    if (child.pidFd) {
        child.ended = std::make_unique<QSocketNotifier>(child.pidFd.get(), QSocketNotifier::Read);
        QObject::connect(child.ended.get(), &QSocketNotifier::activated, [this] { reap(); });
    } else if (!sweep_->isActive()) {
        sweep_->start();
    }
    children_.push_back(std::move(child));
}

void ProcessLauncher::reap()
{
    // Only the children started here: whatever else the process has is waited for elsewhere.
    std::erase_if(children_, [](Child& child) {
        if (waitpid(child.pid, nullptr, WNOHANG) == 0)
            return false;
        if (child.ended) {
            // Its own signal may be what runs this: let go of it afterwards.
            child.ended->setEnabled(false);
            child.ended.release()->deleteLater();
        }
        return true;
    });
    const bool unwatched
        = std::any_of(children_.begin(), children_.end(), [](const Child& child) { return !child.pidFd; });
    if (!unwatched)
        sweep_->stop();
}

} // namespace vigla
