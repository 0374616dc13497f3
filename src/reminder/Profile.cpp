#include "reminder/Profile.h"

#include "reminder/ProfileLines.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vigla {

// The format is the lines' part; what is here is the file system's.
using namespace profile;

namespace {

bool isDevNull(const struct stat& st)
{
    return S_ISCHR(st.st_mode) && ::major(st.st_rdev) == 1 && ::minor(st.st_rdev) == 3;
}

class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd)
        : fd_(fd)
    {
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

enum class Opened { File, Nothing, NotRegular, Failed };

// Only a regular file is opened: a FIFO would block the open, a device gives what it likes. Looked
// at before the open, and again on the descriptor in case it was swapped in between.
Opened openRegular(const std::string& path, int flags, Fd& fd, struct stat& st, int& err)
{
    if (::stat(path.c_str(), &st) != 0) {
        err = errno;
        return err == ENOENT ? Opened::Nothing : Opened::Failed;
    }
    const auto kind = [&] {
        if (isDevNull(st))
            return Opened::Nothing;
        if (S_ISDIR(st.st_mode)) {
            err = EISDIR;
            return Opened::Failed;
        }
        return S_ISREG(st.st_mode) ? Opened::File : Opened::NotRegular;
    };
    if (const Opened k = kind(); k != Opened::File)
        return k;
    fd.reset(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        err = errno;
        return err == ENOENT ? Opened::Nothing : Opened::Failed;
    }
    if (::fstat(fd.get(), &st) != 0) {
        err = errno;
        return Opened::Failed;
    }
    if (const Opened k = kind(); k != Opened::File) {
        fd.reset();
        return k;
    }
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
        err = errno;
        return Opened::Failed;
    }
    return Opened::File;
}

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name a chain of links ends at, whether or not anything is there yet.
std::string followLinks(const std::string& path, int& err)
{
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st
        {
        };
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
        if (n < 0) {
            err = errno;
            return {};
        }
        target.resize(static_cast<std::size_t>(n));
        p = (!target.empty() && target.front() == '/') ? target : directoryOf(p) + "/" + target;
    }
    err = ELOOP;
    return {};
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A new file in the folder that has no name until it is linked in, so that nothing is left if the
// program dies on the way; where the file system cannot do that, a hidden temporary with a name.
struct Temporary
{
    Fd fd;
    std::string name; // empty while it has none
};

int makeTemporary(const std::string& dir, Temporary& t)
{
    t.fd.reset(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (t.fd)
        return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
    std::string name = dir + "/.VIGLA.INI.XXXXXX";
    t.fd.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!t.fd)
        return errno;
    t.name = name;
    return 0;
}

void discard(Temporary& t)
{
    t.fd.reset();
    if (!t.name.empty())
        ::unlink(t.name.c_str());
    t.name.clear();
}

// Gives the nameless temporary a name in the folder.
int nameTemporary(Temporary& t, const std::string& wanted)
{
    const std::string proc = "/proc/self/fd/" + std::to_string(t.fd.get());
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, wanted.c_str(), AT_SYMLINK_FOLLOW) == 0
        || ::linkat(t.fd.get(), "", AT_FDCWD, wanted.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    return errno;
}

std::string temporaryName(const std::string& dir, unsigned attempt)
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t x = (static_cast<std::uint64_t>(::getpid()) << 32) ^ reinterpret_cast<std::uintptr_t>(&attempt)
        ^ static_cast<std::uint64_t>(::time(nullptr)) ^ (static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15ull);
    std::string name = dir + "/.VIGLA.INI.";
    for (int i = 0; i < 6; ++i) {
        name += digits[x % 36];
        x /= 36;
    }
    return name;
}

// The new version takes the old one's place in one step: readers find one or the other.
int linkIn(Temporary& t, const std::string& dir, const std::string& path, bool exists)
{
    if (t.name.empty()) {
        // With no file there yet, linking it in is already the one step.
        if (!exists) {
            const int err = nameTemporary(t, path);
            if (err != EEXIST)
                return err;
        }
        // A link cannot replace a file: the temporary gets a name of its own for the time between
        // the link and the rename. A kill in those two calls is the one case that leaves it behind.
        for (unsigned attempt = 0;; ++attempt) {
            const std::string name = temporaryName(dir, attempt);
            const int err = nameTemporary(t, name);
            if (err == 0) {
                t.name = name;
                break;
            }
            if (err != EEXIST || attempt > 100)
                return err;
        }
    }
    if (::rename(t.name.c_str(), path.c_str()) != 0)
        return errno;
    t.name.clear();
    return 0;
}

void syncDirectory(const std::string& dir)
{
    // After the rename, so that the new name survives a power loss with the new contents.
    const Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d)
        ::fsync(d.get());
}

// A scratch file outside the folder, for the new contents of a file rewritten in place.
int makeScratch(Fd& fd)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    fd.reset(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd)
        return 0;
    std::string name = dir + "/vigla-scratch-XXXXXX";
    fd.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd)
        return errno;
    ::unlink(name.c_str());
    return 0;
}

// What careful editors do where a new file cannot take the old one's place: the new contents are
// made aside, then written over the old ones, in the same file.
int rewriteInPlace(int fd, std::string_view section, const ProfileEntries& entries)
{
    Fd scratch;
    if (const int err = makeScratch(scratch))
        return err;
    std::uint64_t size = 0;
    {
        FileSource from(fd);
        FileSink to(scratch.get());
        rewrite(from, to, section, entries);
        to.flush();
        size = to.size();
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return errno;
    // Room first: a disk that fills up halfway would leave the file cut.
    if (size > static_cast<std::uint64_t>(st.st_size)) {
        const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
        if (err != 0 && err != EOPNOTSUPP && err != EINVAL)
            return err;
    }
    std::string buf(Chunk, '\0');
    FileSource back(scratch.get());
    for (std::uint64_t at = 0; at < size;) {
        const ssize_t n = back.readAt(at, buf.data(), buf.size());
        if (n <= 0)
            return n < 0 ? errno : EIO;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(fd, buf.data() + done, static_cast<std::size_t>(n - done),
                static_cast<off_t>(at + static_cast<std::uint64_t>(done)));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return w < 0 ? errno : EIO;
            done += w;
        }
        at += static_cast<std::uint64_t>(n);
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::fsync(fd) != 0)
        return errno;
    return 0;
}

[[noreturn]] void failWrite(const std::string& path, int err)
{
    throw ProfileError(Failure::SettingsWrite, { .path = path, .systemError = err });
}

void writeEntries(const std::string& linkOrPath, std::string_view section, const ProfileEntries& entries)
{
    // A settings file linked from elsewhere stays linked: the file it points to takes the new
    // version, and is made if it is not there yet.
    int err = 0;
    const std::string path = followLinks(linkOrPath, err);
    if (path.empty())
        failWrite(linkOrPath, err);

    Fd old;
    struct stat st
    {
    };
    bool exists = false;
    switch (openRegular(path, O_RDWR, old, st, err)) {
    case Opened::File:
        exists = true;
        break;
    case Opened::Nothing:
        if (err != ENOENT)
            return; // /dev/null: nothing is to be kept
        break;
    case Opened::NotRegular:
        throw ProfileError(Failure::SettingsWriteNotRegular, { .path = linkOrPath });
    case Opened::Failed:
        failWrite(linkOrPath, err);
    }
    // Where the file is missing, a report names the file that was to be made.
    const std::string& named = exists ? linkOrPath : path;
    const std::string dir = directoryOf(path);

    // Replacing the file would split its other links, or lose an owner the program cannot give the
    // new one; a folder may not take a new file at all where the file itself may be written.
    bool inPlace = exists && st.st_nlink > 1;
    Temporary temp;
    if (!inPlace) {
        err = makeTemporary(dir, temp);
        if (err != 0) {
            if (!(exists && (err == EACCES || err == EPERM || err == EROFS)))
                failWrite(named, err);
            inPlace = true;
        }
    }
    if (!inPlace && exists) {
        struct stat ts
        {
        };
        if (::fstat(temp.fd.get(), &ts) != 0)
            failWrite(named, errno);
        if ((ts.st_uid != st.st_uid || ts.st_gid != st.st_gid) && ::fchown(temp.fd.get(), st.st_uid, st.st_gid) != 0) {
            discard(temp);
            inPlace = true;
        }
    }
    if (inPlace) {
        try {
            err = rewriteInPlace(old.get(), section, entries);
        } catch (const SystemFailure& f) {
            err = f.err;
        }
        if (err != 0)
            failWrite(named, err);
        return;
    }

    try {
        MemorySource nothing({});
        FileSource from(old.get());
        FileSink to(temp.fd.get());
        rewrite(exists ? static_cast<Source&>(from) : nothing, to, section, entries);
        to.flush();
    } catch (const SystemFailure& f) {
        discard(temp);
        failWrite(named, f.err);
    }
    const mode_t mode = exists ? (st.st_mode & 07777) : newFileMode();
    if (::fchmod(temp.fd.get(), mode) != 0 || ::fsync(temp.fd.get()) != 0) {
        err = errno;
        discard(temp);
        failWrite(named, err);
    }
    err = linkIn(temp, dir, path, exists);
    if (err != 0) {
        discard(temp);
        failWrite(named, err);
    }
    syncDirectory(dir);
}

// A value the file cannot hold keeps its key's old line; the others are written all the same, and
// then the value is reported.
void writeFile(const std::string& linkOrPath, std::string_view section, const ProfileEntries& entries)
{
    ProfileEntries storable;
    std::optional<std::string_view> refused;
    for (const auto& entry : entries) {
        if (bufferValue(entry.second).find_first_of("\r\n") == Text::npos)
            storable.push_back(entry);
        else if (!refused)
            refused = entry.first;
    }
    writeEntries(linkOrPath, section, storable);
    if (refused)
        throw ProfileError(Failure::SettingsValue, { .subject = Text(*refused) });
}

} // namespace

Text lookupProfileString(
    std::string_view contents, std::string_view section, std::string_view key, std::string_view fallback)
{
    MemorySource source(contents);
    int err = 0;
    const auto values = lookUp(source, section, { key }, err);
    return values[0] ? *values[0] : bufferValue(fallback);
}

std::string withProfileStrings(std::string_view contents, std::string_view section, const ProfileEntries& entries)
{
    MemorySource source(contents);
    StringSink out;
    out.out.reserve(contents.size() + 128);
    rewrite(source, out, section, entries);
    return std::move(out.out);
}

Text readProfileString(
    const std::string& path, std::string_view section, std::string_view key, std::string_view fallback)
{
    Fd fd;
    struct stat st
    {
    };
    int err = 0;
    if (openRegular(path, O_RDONLY, fd, st, err) != Opened::File)
        return bufferValue(fallback);
    FileSource source(fd.get());
    const auto values = lookUp(source, section, { key }, err);
    return values[0] ? *values[0] : bufferValue(fallback);
}

void writeProfileStrings(const std::string& linkOrPath, std::string_view section, const ProfileEntries& entries)
{
    writeFile(linkOrPath, section, entries);
}

std::string settingsFilePath()
{
    char buf[PATH_MAX];
    std::string dir;
    if (::getcwd(buf, sizeof buf))
        dir = buf;
    else {
        const int err = errno;
        // A folder removed while the program is in it: the report names the folder it was.
        const ssize_t n = err == ENOENT ? ::readlink("/proc/self/cwd", buf, sizeof buf - 1) : -1;
        constexpr std::string_view deleted = " (deleted)";
        std::string_view named(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (named.empty() || named.front() != '/')
            throw ProfileError(Failure::CurrentDirectory, { .systemError = err });
        if (named.ends_with(deleted))
            named.remove_suffix(deleted.size());
        dir = named;
    }
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir + std::string(SettingsFileName);
}

StoredTexts readStoredTexts(const std::string& path, std::optional<ProfileError>& unread)
{
    unread.reset();
    Fd fd;
    struct stat st
    {
    };
    int err = 0;
    switch (openRegular(path, O_RDONLY, fd, st, err)) {
    case Opened::File:
        break;
    case Opened::Nothing:
        return {};
    case Opened::NotRegular:
        unread.emplace(Failure::SettingsReadNotRegular, Error::Details { .path = path });
        return {};
    case Opened::Failed:
        unread.emplace(Failure::SettingsRead, Error::Details { .path = path, .systemError = err });
        return {};
    }
    FileSource source(fd.get());
    const auto values = lookUp(source, SettingsSection, { KeyData, KeyOra, KeyMessaggio }, err);
    if (err != 0)
        unread.emplace(Failure::SettingsRead, Error::Details { .path = path, .systemError = err });
    return StoredTexts { values[0].value_or(Text()), values[1].value_or(Text()), values[2].value_or(Text()) };
}

StoredTexts readStoredTexts(const std::string& path)
{
    std::optional<ProfileError> unread;
    return readStoredTexts(path, unread);
}

void writeStoredTexts(const std::string& path, const StoredTexts& texts)
{
    writeProfileStrings(
        path, SettingsSection, { { KeyData, texts.date }, { KeyOra, texts.time }, { KeyMessaggio, texts.message } });
}

} // namespace vigla
