#include "platform/Launcher.h"

#include "reminder/CommandLine.h"

#include <QProcess>
#include <QStringList>

namespace vigla {

void ProcessLauncher::start(const QString& commandLine)
{
    const std::vector<std::string> words = splitCommandLine(commandLine.toStdString());
    if (words.empty())
        return;
    QStringList arguments;
    for (std::size_t i = 1; i < words.size(); ++i)
        arguments << QString::fromStdString(words[i]);
    QProcess::startDetached(QString::fromStdString(words.front()), arguments);
}

} // namespace vigla
