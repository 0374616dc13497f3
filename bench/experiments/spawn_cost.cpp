// How long starting a detached program blocks the caller, in a Qt Widgets process about Vigla's size
// (RSS ~34 MB): QProcess::startDetached, which forks twice and waits for the exec, against
// posix_spawn, which glibc runs as clone(CLONE_VM | CLONE_VFORK) and so copies no page tables.
// Usage, on a desktop: tests/e2e/session.sh build-bench/baseline/spawn-cost build-bench/stamp
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

void print(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%s: median %.2f ms, range %.2f-%.2f ms, %zu runs\n", what, ms[ms.size() / 2], ms.front(), ms.back(),
        ms.size());
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM (run as PROGRAM /dev/null)\n", argv[0]);
        return 2;
    }
    QWidget window;
    window.resize(485, 220);
    window.show();
    QApplication::processEvents();
    // What Vigla's widgets, fonts and sound libraries add to a bare window's private memory.
    std::vector<char> ballast(4 << 20);
    std::memset(ballast.data(), 1, ballast.size());

    char* args[] = { argv[1], const_cast<char*>("/dev/null"), nullptr };
    std::vector<double> detached, spawned;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer clock;
        clock.start();
        QProcess::startDetached(QString::fromLocal8Bit(argv[1]), { QStringLiteral("/dev/null") });
        detached.push_back(clock.nsecsElapsed() / 1e6);

        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        pid_t pid = 0;
        clock.restart();
        const int error = posix_spawn(&pid, argv[1], nullptr, &attr, args, environ);
        spawned.push_back(clock.nsecsElapsed() / 1e6);
        posix_spawnattr_destroy(&attr);
        if (error == 0)
            waitpid(pid, nullptr, 0);
        QApplication::processEvents();
    }
    print("QProcess::startDetached", detached);
    print("posix_spawn with POSIX_SPAWN_SETSID", spawned);
    return 0;
}
