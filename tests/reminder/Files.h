#pragma once
// Whole files in and out, byte for byte, the program's own way to the settings file, and a user
// other than root, for the settings-file tests.
#include "reminder/Profile.h"
#include "reminder/UniqueFd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vigla::fake {

inline std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spill(const std::filesystem::path& p, const std::string& s)
{
    std::ofstream(p, std::ios::binary) << s;
}

// The settings file of a folder, as the window makes it at its start: made in that folder as the
// current directory, and held on it from then on.
inline std::unique_ptr<SettingsFile> settingsIn(const std::filesystem::path& folder)
{
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    auto file = std::make_unique<SettingsFile>();
    std::filesystem::current_path(before);
    return file;
}

// A start's read and an Ok's write of the settings file at ini (named VIGLA.INI).
inline StoredTexts readBack(const std::filesystem::path& ini, std::optional<ProfileError>& unread)
{
    return settingsIn(ini.parent_path())->read(unread);
}

inline StoredTexts readBack(const std::filesystem::path& ini)
{
    std::optional<ProfileError> unread;
    return readBack(ini, unread);
}

inline void save(const std::filesystem::path& ini, const StoredTexts& texts)
{
    settingsIn(ini.parent_path())->write(texts);
}

// A pipe's two ends.
struct Pipe
{
    UniqueFd read, write;
    explicit operator bool() const { return read && write; }
};

inline Pipe makePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    return { UniqueFd(fds[0]), UniqueFd(fds[1]) };
}

// What a child writes into a pipe until it closes it.
inline std::string drainPipe(const UniqueFd& fd)
{
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// For a user, not root: the permission bits are what stops the write. Runs the function in a child
// that is that user when this process is root, else right here; returns what it returned. What
// `owned` holds becomes that user's, then asRoot runs, to give some of it back.
inline std::string asUser(
    const std::filesystem::path& owned, const std::function<std::string()>& f, const std::function<void()>& asRoot = {})
{
    if (::geteuid() != 0)
        return f();
    constexpr uid_t nobody = 65534;
    for (const auto& e : std::filesystem::recursive_directory_iterator(owned))
        if (::lchown(e.path().c_str(), nobody, nobody) != 0)
            return std::string("lchown: ") + std::strerror(errno);
    if (::chown(owned.c_str(), nobody, nobody) != 0)
        return std::string("chown: ") + std::strerror(errno);
    if (asRoot)
        asRoot();
    Pipe pipe = makePipe();
    if (!pipe)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(60); // a hang fails the test instead of stopping the suite
        pipe.read.reset();
        std::string out;
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            out = std::string("setuid: ") + std::strerror(errno);
        else
            out = f();
        const ssize_t n = ::write(pipe.write.get(), out.data(), out.size());
        ::_exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    pipe.write.reset();
    const std::string out = drainPipe(pipe.read);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

// A folder of the test's own under $TMPDIR: top (open to other users, so that one of them gets
// through), dir inside it, and the settings file's name there.
class SettingsFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vigla-profile-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
        top = tmpl;
        ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
        dir = top / "dir";
        std::filesystem::create_directory(dir);
        ini = dir / "VIGLA.INI";
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(top, ec);
    }
    // The names in dir.
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            out.insert(e.path().filename().string());
        return out;
    }

    std::filesystem::path top, dir, ini;
};

// A symbolic link made by the user uid, as that user would make it (needs root for another user);
// empty when made, else why not.
inline std::string symlinkAs(uid_t uid, const std::filesystem::path& target, const std::filesystem::path& link)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(100);
        ::_exit(::symlink(target.c_str(), link.c_str()) == 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 100)
        return "could not become uid " + std::to_string(uid);
    return WEXITSTATUS(status) == 0 ? std::string() : std::string("symlink: ") + std::strerror(WEXITSTATUS(status));
}

} // namespace vigla::fake
