#pragma once
// Starting the program of a reminder. The window talks to this interface; tests record instead.
#include <QString>

namespace vigla {

class Launcher
{
public:
    virtual ~Launcher() = default;
    // Started without a shell and not waited for; whether it started is not looked at.
    virtual void start(const QString& commandLine) = 0;
};

class ProcessLauncher : public Launcher
{
public:
    void start(const QString& commandLine) override;
};

} // namespace vigla
