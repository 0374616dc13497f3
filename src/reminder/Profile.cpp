#include "reminder/Profile.h"

#include "reminder/ProfileLines.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vigla {

// The format is the lines' part; what is here is the file system's.
using namespace profile;

namespace {

constexpr int Careful = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// How long a save waits for another copy's save of the same file: a few of a large file's writes.
constexpr int LockWaitMs = 300;

// What the name holds, as looked at through the kernel's own checks.
enum class Held {
    File, // a regular file, opened
    Missing, // nothing there yet (or a link to nothing)
    KeepsNothing, // /dev/null, or a link to it
    NotRegular, // a FIFO, a device, a socket
    Oversized, // larger than MaxSettingsFile, or with holes
    ForeignLink, // a link the kernel's rule for shared folders does not follow
    Busy, // locked by another copy for longer than LockWaitMs
    Utf16, // a text the format's bytes cannot be read in
    Failed, // err says why
};

struct Opened
{
    Held held = Held::Failed;
    UniqueFd fd;
    struct stat st = {};
    bool link = false; // the name is a link, followed by the kernel
    int err = 0;
    std::string contents; // read whole, under the lock
};

bool isDevNull(const struct stat& st)
{
    return S_ISCHR(st.st_mode) && ::major(st.st_rdev) == 1 && ::minor(st.st_rdev) == 3;
}

Held kindOf(const struct stat& st, int& err)
{
    if (isDevNull(st))
        return Held::KeepsNothing;
    if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
        return Held::Failed;
    }
    return S_ISREG(st.st_mode) ? Held::File : Held::NotRegular;
}

Opened& missingOr(Opened& o, int err)
{
    o.err = err;
    o.held = err == ENOENT ? Held::Missing : Held::Failed;
    return o;
}

// The kernel's rule for links in shared folders (fs.protected_symlinks), kept for the link that is
// the settings file's name whether or not the system has it on: in a sticky folder anyone may
// write, it is followed only if it is the user's or the folder's owner's. Links that it leads to
// are the kernel's to judge, by the system's own setting.
bool mayFollow(int folder, const struct stat& link)
{
    struct stat d = {};
    if (::fstat(folder, &d) != 0)
        return false;
    if ((d.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return true;
    return link.st_uid == d.st_uid || link.st_uid == ::geteuid();
}

// Opens the name through the link it is, the kernel following it; a magic link (/proc/self/fd/N,
// /dev/stdin) is refused where the kernel can be asked to.
int openFollowing(int folder, const std::string& name, int flags)
{
    open_how how {};
    how.flags = static_cast<__u64>(flags | Careful);
    how.mode = (flags & O_CREAT) != 0 ? 0666 : 0;
    how.resolve = RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS)
        return static_cast<int>(fd);
    return ::openat(folder, name.c_str(), flags | Careful, 0666);
}

// A file with holes reads as NUL bytes it does not hold: neither read nor written back.
bool tooLarge(int fd, const struct stat& st)
{
    if (st.st_size > static_cast<off_t>(MaxSettingsFile))
        return true;
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    return hole >= 0 && hole < st.st_size;
}

// The open descriptor looked at again: it may have been swapped since the name was.
Opened checked(Opened o)
{
    if (::fstat(o.fd.get(), &o.st) != 0)
        return std::move(missingOr(o, errno));
    o.held = kindOf(o.st, o.err);
    if (o.held == Held::File && tooLarge(o.fd.get(), o.st))
        o.held = Held::Oversized;
    const int fl = ::fcntl(o.fd.get(), F_GETFL);
    if (o.held == Held::File && (fl < 0 || ::fcntl(o.fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0))
        missingOr(o, errno);
    if (o.held != Held::File)
        o.fd.reset();
    return o;
}

// Only a regular file is opened: a FIFO would block the open, a device gives what it likes. The
// name is looked at before the open, without following a link; a link is followed only where the
// kernel's rule allows, and by the kernel.
Opened openName(int folder, const std::string& name, int flags)
{
    Opened o;
    struct stat own = {};
    if (::fstatat(folder, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0)
        return std::move(missingOr(o, errno));
    o.link = S_ISLNK(own.st_mode);
    if (o.link && !mayFollow(folder, own)) {
        o.held = Held::ForeignLink;
        return o;
    }
    o.st = own;
    if (o.link && ::fstatat(folder, name.c_str(), &o.st, 0) != 0)
        return std::move(missingOr(o, errno));
    if ((o.held = kindOf(o.st, o.err)) != Held::File)
        return o;
    o.fd.reset(
        o.link ? openFollowing(folder, name, flags) : ::openat(folder, name.c_str(), flags | Careful | O_NOFOLLOW));
    if (!o.fd)
        return std::move(missingOr(o, errno));
    return checked(std::move(o));
}

// What keeps the file from being read or written, if anything.
std::optional<ProfileError> refusal(const Opened& o, const std::string& path, bool writing)
{
    const auto refused = [&](Failure write, Failure read) {
        return ProfileError(writing ? write : read, { .path = path, .systemError = o.err });
    };
    switch (o.held) {
    case Held::File:
    case Held::Missing:
    case Held::KeepsNothing:
        return std::nullopt;
    case Held::NotRegular:
        return refused(Failure::SettingsWriteNotRegular, Failure::SettingsReadNotRegular);
    case Held::Oversized:
        return refused(Failure::SettingsWriteTooLarge, Failure::SettingsReadTooLarge);
    case Held::ForeignLink:
        return refused(Failure::SettingsWriteLink, Failure::SettingsReadLink);
    case Held::Busy:
        return refused(Failure::SettingsWriteBusy, Failure::SettingsReadBusy);
    case Held::Utf16:
        return refused(Failure::SettingsWriteEncoding, Failure::SettingsReadEncoding);
    case Held::Failed:
        break;
    }
    return refused(Failure::SettingsWrite, Failure::SettingsRead);
}

// The whole file, in a buffer of the size it had when looked at, grown if it has grown since; EFBIG
// past the cap.
int readWhole(int fd, off_t size, std::string& out)
{
    out.resize(std::min(static_cast<std::size_t>(size), MaxSettingsFile) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == out.size() && out.size() <= MaxSettingsFile)
            out.resize(std::min(2 * out.size(), MaxSettingsFile + 1));
        if (got == out.size())
            break;
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return got > MaxSettingsFile ? EFBIG : 0;
}

// The file's lock, shared for a read and sole for a write, waited for LockWaitMs at most: 0, or
// why not (EAGAIN: another copy kept it). An open file description lock, so that it is the
// descriptor's and goes with it.
int lock(int fd, bool writing)
{
    struct flock fl = {};
    fl.l_type = writing ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    constexpr timespec Pause { 0, 5'000'000 };
    for (int waited = 0; waited <= LockWaitMs; waited += 5) {
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0)
            return 0;
        // A file system that keeps no locks (NFS without its lock service) is used without one.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)
            return 0;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return errno;
        ::nanosleep(&Pause, nullptr);
    }
    return EAGAIN;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name opened for a read or a save; for a save, a link to nothing yet gets its file, which the
// kernel makes where the link points.
Opened openNamed(int folder, const std::string& name, bool writing)
{
    Opened o = openName(folder, name, writing ? O_RDWR : O_RDONLY);
    if (o.held != Held::Missing || !o.link || !writing)
        return o;
    o.fd.reset(openFollowing(folder, name, O_RDWR | O_CREAT));
    o = o.fd ? checked(std::move(o)) : std::move(missingOr(o, errno));
    if (o.held == Held::Missing)
        o.held = Held::Failed;
    return o;
}

Opened& without(Opened& o, Held held, int err)
{
    o.held = held;
    o.err = err;
    o.fd.reset();
    return o;
}

// The file opened, locked and read. The lock is on the file the name gives, and a save replaces
// that file with a new one: a copy that waited for the lock then holds an old file, so once it
// has the lock it looks again, and starts over if the name now gives another.
Opened openLocked(int folder, const std::string& name, bool writing)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        Opened o = openNamed(folder, name, writing);
        if (o.held != Held::File)
            return o;
        if (const int err = lock(o.fd.get(), writing))
            return std::move(without(o, err == EAGAIN ? Held::Busy : Held::Failed, err));
        struct stat now = {};
        if (::fstatat(folder, name.c_str(), &now, 0) != 0 || !sameFile(now, o.st))
            continue;
        if (const int err = readWhole(o.fd.get(), o.st.st_size, o.contents))
            return std::move(without(o, err == EFBIG ? Held::Oversized : Held::Failed, err));
        if (o.contents.starts_with("\xFF\xFE") || o.contents.starts_with("\xFE\xFF"))
            return std::move(without(o, Held::Utf16, 0));
        return o;
    }
    Opened o;
    return std::move(without(o, Held::Busy, 0));
}

int writeAt(int fd, std::string_view data)
{
    for (std::size_t at = 0; !data.empty();) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
        at += static_cast<std::size_t>(n);
    }
    return 0;
}

[[noreturn]] void failWrite(const std::string& path, int err)
{
    throw ProfileError(Failure::SettingsWrite, { .path = path, .systemError = err });
}

// Where the file is: its folder, opened, and its name in it.
struct Place
{
    int folder = -1;
    UniqueFd owned; // a folder the kernel named, for a link's file
    std::string name;
};

// The folder of the file a link led to, as the kernel names the opened file; none where the name
// there is no longer that file.
bool placeOfTarget(const Opened& o, Place& place)
{
    char buf[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(o.fd.get());
    const ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buf) || buf[0] != '/')
        return false;
    const std::string target(buf, static_cast<std::size_t>(n));
    const std::size_t slash = target.rfind('/');
    open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
    place.owned.reset(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how)));
    if (!place.owned && errno == ENOSYS)
        place.owned.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    place.folder = place.owned.get();
    place.name = target.substr(slash + 1);
    struct stat there = {};
    return place.owned && ::fstatat(place.folder, place.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(there, o.st);
}

// A hidden name beside the file, for the moment between a new version's link and its rename.
std::string hiddenName(const std::string& name)
{
    static constexpr std::string_view Digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return {};
    std::string hidden = "." + name + ".";
    for (const unsigned char r : random)
        hidden += Digits[r % Digits.size()];
    return hidden;
}

// The new version, under a name beside the file until the rename.
struct Staged
{
    int folder = -1;
    UniqueFd fd;
    std::string name;
    Staged() = default;
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;
    ~Staged()
    {
        if (!name.empty())
            ::unlinkat(folder, name.c_str(), 0);
    }
};

// Takes away a file of ours under the staged name; anything of another user's stays.
bool clearStaged(int folder, const std::string& staged)
{
    struct stat st = {};
    return ::fstatat(folder, staged.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
        && st.st_uid == ::geteuid() && ::unlinkat(folder, staged.c_str(), 0) == 0;
}

// A new file in the folder with no name yet where the file system can make one, so that a kill
// before it is whole leaves nothing. The mode is open()'s: with the user's umask applied.
int create(int folder, mode_t mode, Staged& s)
{
    s.folder = folder;
    s.fd.reset(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (s.fd)
        return 0;
    const int err = errno;
    struct stat st = {};
    // A folder removed since the start takes no new file: it is no more.
    if (::fstat(folder, &st) == 0 && st.st_nlink == 0)
        return ENOENT;
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL ? 0 : err;
}

int giveName(Staged& s, const std::string& wanted, mode_t mode)
{
    if (!s.fd) {
        s.fd.reset(::openat(s.folder, wanted.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode));
        return s.fd ? 0 : errno;
    }
    const std::string proc = "/proc/self/fd/" + std::to_string(s.fd.get());
    if (::linkat(AT_FDCWD, proc.c_str(), s.folder, wanted.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int err = errno;
    return ::linkat(s.fd.get(), "", s.folder, wanted.c_str(), AT_EMPTY_PATH) == 0 ? 0 : err;
}

// The name the new version has until the rename: under the lock, the same one every time, so that
// what a kill leaves there goes with the next save; a random one where that is another user's, or
// with no lock (no file yet).
int stage(const std::string& name, mode_t mode, bool locked, Staged& s)
{
    std::string wanted = locked ? "." + name + ".nuovo" : hiddenName(name);
    for (int attempt = 0; attempt < 100 && !wanted.empty(); ++attempt) {
        const int err = giveName(s, wanted, mode);
        if (err == 0) {
            s.name = wanted;
            return 0;
        }
        if (err != EEXIST)
            return err;
        if (!locked || attempt > 0 || !clearStaged(s.folder, wanted))
            wanted = hiddenName(name);
    }
    return wanted.empty() ? errno : EEXIST;
}

// The new file beside the old one (none: the first save), with the old one's owner and mode. EPERM
// where that owner cannot be given to it.
int prepare(const Place& place, const struct stat* old, Staged& s)
{
    const mode_t mode = old ? 0600 : 0666;
    int err = create(place.folder, mode, s);
    // Without a file of no name, it has its name from the start.
    if (err == 0 && !s.fd)
        err = stage(place.name, mode, old != nullptr, s);
    if (err != 0 || !old)
        return err;
    struct stat now = {};
    if (::fstat(s.fd.get(), &now) != 0)
        return errno;
    if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) && ::fchown(s.fd.get(), old->st_uid, old->st_gid) != 0)
        return EPERM;
    return ::fchmod(s.fd.get(), old->st_mode & 07777) == 0 ? 0 : errno;
}

// The whole new version, synced, then in the file's place: linked in by the first save, which never
// takes the place of another copy's; renamed over the old one by any other.
int putIn(const Place& place, bool first, const std::string& text, Staged& s)
{
    int err = writeAt(s.fd.get(), text);
    if (err == 0 && ::fsync(s.fd.get()) != 0)
        err = errno;
    if (err != 0)
        return err;
    if (first && s.name.empty())
        return giveName(s, place.name, 0);
    if (first)
        return ::linkat(s.folder, s.name.c_str(), s.folder, place.name.c_str(), 0) == 0 ? 0 : errno;
    if (s.name.empty() && (err = stage(place.name, 0, true, s)) != 0)
        return err;
    return ::renameat(s.folder, s.name.c_str(), s.folder, place.name.c_str()) == 0 ? 0 : errno;
}

enum class Replaced {
    Done,
    Changes, // a new file would not be the same: the folder takes none, or not with the old owner
    Taken, // no file was there, and another copy's first save made one meanwhile
};

Replaced replace(const Place& place, const struct stat* old, const std::string& text, const std::string& path)
{
    Staged s;
    int err = prepare(place, old, s);
    if (err == 0)
        err = putIn(place, old == nullptr, text, s);
    if (err == EEXIST && !old)
        return Replaced::Taken;
    // Also a sticky folder's answer: only the file's owner may replace it.
    if (err == EACCES || err == EPERM)
        return Replaced::Changes;
    if (err != 0)
        failWrite(path, err);
    if (old)
        s.name.clear();
    // After the rename, so that the new name survives a power loss with the new contents.
    const UniqueFd folder(::openat(place.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder)
        ::fsync(folder.get());
    return Replaced::Done;
}

// Written over the old contents, in the same file: only where a new file would not be the same one
// (another link to it, an owner it could not have). A kill between the calls can leave the new
// bytes over the start of the old ones; a file that fits in a page is written by one call.
void rewriteInPlace(int fd, const std::string& old, const std::string& text, const std::string& path)
{
    int err = writeAt(fd, text);
    // A disk that filled up on the way: the old bytes go back into the blocks they had.
    const bool full = err == ENOSPC || err == EDQUOT;
    if (full && writeAt(fd, old) == 0 && ::ftruncate(fd, static_cast<off_t>(old.size())) == 0)
        ::fsync(fd);
    if (err == 0 && ::ftruncate(fd, static_cast<off_t>(text.size())) != 0)
        err = errno;
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (err != 0)
        failWrite(path, err);
}

// One save into the file opened and locked; false where another copy's first save came first.
bool save(int folder, const Opened& o, const std::string& text, const std::string& path)
{
    Place place { folder, {}, std::string(SettingsFileName) };
    if (o.held == Held::Missing) {
        const Replaced r = replace(place, nullptr, text, path);
        if (r == Replaced::Changes)
            failWrite(path, EACCES);
        return r == Replaced::Done;
    }
    if (o.st.st_nlink != 1 || (o.link && !placeOfTarget(o, place))
        || replace(place, &o.st, text, path) != Replaced::Done)
        rewriteInPlace(o.fd.get(), o.contents, text, path);
    return true;
}

// The entries the file can hold: a value with a line break would make lines of its own, so its key
// keeps its old line, and the first such key is told.
ProfileEntries storable(const StoredTexts& texts, std::optional<std::string_view>& refused)
{
    ProfileEntries entries;
    for (const auto& entry :
        ProfileEntries { { KeyData, texts.date }, { KeyOra, texts.time }, { KeyMessaggio, texts.message } }) {
        if (bufferValue(entry.second).find_first_of("\r\n") == Text::npos)
            entries.push_back(entry);
        else if (!refused)
            refused = entry.first;
    }
    return entries;
}

} // namespace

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
        constexpr std::string_view Deleted = " (deleted)";
        std::string_view named(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (named.empty() || named.front() != '/')
            throw ProfileError(Failure::CurrentDirectory, { .systemError = err });
        if (named.ends_with(Deleted))
            named.remove_suffix(Deleted.size());
        dir = named;
    }
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir + std::string(SettingsFileName);
}

SettingsFile::SettingsFile()
    : folder_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC))
    , folderError_(folder_ ? 0 : errno)
    , path_(settingsFilePath())
{
}

StoredTexts SettingsFile::read(std::optional<ProfileError>& unread) const
{
    Opened o;
    if (!folder_)
        missingOr(o, folderError_);
    else
        o = openLocked(folder_.get(), std::string(SettingsFileName), false);
    unread = refusal(o, path_, false);
    const auto values = lookUp(o.contents, SettingsSection, { KeyData, KeyOra, KeyMessaggio });
    return StoredTexts { values[0].value_or(Text()), values[1].value_or(Text()), values[2].value_or(Text()) };
}

void SettingsFile::write(const StoredTexts& texts) const
{
    std::optional<std::string_view> refused;
    const ProfileEntries entries = storable(texts, refused);
    if (!folder_)
        failWrite(path_, folderError_);
    bool saved = false;
    for (int attempt = 0; attempt < 10 && !saved; ++attempt) {
        const Opened o = openLocked(folder_.get(), std::string(SettingsFileName), true);
        if (const auto refusedFile = refusal(o, path_, true))
            throw *refusedFile;
        if (o.held == Held::KeepsNothing) {
            saved = true;
            break;
        }
        const std::string text = rewrite(o.contents, SettingsSection, entries);
        // Never a file the program would refuse to read.
        if (text.size() > MaxSettingsFile)
            throw ProfileError(Failure::SettingsWriteTooLarge, { .path = path_ });
        saved = save(folder_.get(), o, text, path_);
    }
    if (!saved)
        throw ProfileError(Failure::SettingsWriteBusy, { .path = path_ });
    if (refused)
        throw ProfileError(Failure::SettingsValue, { .subject = Text(*refused) });
}

} // namespace vigla
