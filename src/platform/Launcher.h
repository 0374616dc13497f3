#pragma once
// Starting the program of a reminder. The window talks to this interface; tests record instead.
#include "reminder/UniqueFd.h"

#include <QString>
#include <memory>
#include <sys/types.h>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace vigla {

class Launcher
{
public:
    virtual ~Launcher() = default;
    // Started without a shell and not waited for; whether it started is not looked at.
    virtual void start(const QString& commandLine) = 0;
};

// Starts the program as a direct child in a session of its own, with only the standard streams of
// ours, and reaps it when it ends, so that no zombie is left.
class ProcessLauncher : public Launcher
{
public:
    ProcessLauncher();
    ~ProcessLauncher() override;
    void start(const QString& commandLine) override;
    // The children started and not yet reaped.
    std::size_t running() const { return children_.size(); }

private:
    struct Child
    {
        pid_t pid;
        UniqueFd pidFd; // none where the kernel has none: then the sweep finds it
        std::unique_ptr<QSocketNotifier> ended; // declared after pidFd, so it goes first
    };
    void reap();

    std::vector<Child> children_;
    std::unique_ptr<QTimer> sweep_;
};

} // namespace vigla
