#include "reminder/Profile.h"

#include "reminder/ProfileLines.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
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

class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd)
        : fd_(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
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

constexpr int Careful = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// What the name holds, as looked at through the kernel's own checks.
enum class Held {
    File, // a regular file, opened
    Missing, // nothing there yet (or a link to nothing)
    KeepsNothing, // /dev/null, or a link to it
    NotRegular, // a FIFO, a device, a socket
    Oversized, // larger than MaxSettingsFile, or with holes
    ForeignLink, // a link the kernel's rule for shared folders does not follow
    Failed, // err says why
};

struct Opened
{
    Held held = Held::Failed;
    Fd fd;
    struct stat st = {};
    bool link = false; // the name is a link, followed by the kernel
    int err = 0;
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
    case Held::Failed:
        break;
    }
    return refused(Failure::SettingsWrite, Failure::SettingsRead);
}

// The whole file; EFBIG where it has grown past the cap since it was looked at.
int readWhole(int fd, std::string& out)
{
    out.resize(MaxSettingsFile + 1);
    std::size_t got = 0;
    while (got < out.size()) {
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

int writeAt(int fd, std::string_view data, std::size_t at)
{
    while (!data.empty()) {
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

// A new file in the folder that has no name until it is linked in, so that nothing is left if the
// program dies on the way; where the file system cannot do that, a hidden name of its own.
struct Temporary
{
    int folder = -1;
    Fd fd;
    std::string name; // empty while it has none
    Temporary() = default;
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary()
    {
        if (!name.empty())
            ::unlinkat(folder, name.c_str(), 0);
    }
};

// The mode is open()'s: with the user's umask applied by the kernel.
int makeTemporary(int folder, const std::string& beside, mode_t mode, Temporary& t)
{
    t.folder = folder;
    t.fd.reset(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (t.fd)
        return 0;
    const int err = errno;
    struct stat st = {};
    // A folder removed since the start takes no new file (EPERM): it is no more.
    if (::fstat(folder, &st) == 0 && st.st_nlink == 0)
        return ENOENT;
    if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL)
        return err;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string hidden = hiddenName(beside);
        if (hidden.empty())
            return errno;
        t.fd.reset(::openat(folder, hidden.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode));
        if (t.fd) {
            t.name = hidden;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int nameTemporary(Temporary& t, const std::string& wanted)
{
    const std::string proc = "/proc/self/fd/" + std::to_string(t.fd.get());
    if (::linkat(AT_FDCWD, proc.c_str(), t.folder, wanted.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int err = errno;
    return ::linkat(t.fd.get(), "", t.folder, wanted.c_str(), AT_EMPTY_PATH) == 0 ? 0 : err;
}

// Takes away what is under the staged name if it is a file of ours: what a kill left there, or a
// second writer's, whole as well. Anything of another user's stays.
bool clearStaged(int folder, const std::string& staged)
{
    struct stat st = {};
    return ::fstatat(folder, staged.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
        && st.st_uid == ::geteuid() && ::unlinkat(folder, staged.c_str(), 0) == 0;
}

// The whole new version under a name of its own, for the time between the link and the rename:
// always the same one, so that what a kill leaves there is taken away by the next write; a random
// one where that name is held by someone else.
int stage(Temporary& t, const std::string& name)
{
    const std::string wanted = "." + name + ".nuovo";
    int err = nameTemporary(t, wanted);
    for (int attempt = 0; err == EEXIST && attempt < 10 && clearStaged(t.folder, wanted); ++attempt)
        err = nameTemporary(t, wanted);
    t.name = err == 0 ? wanted : std::string();
    for (int attempt = 0; err == EEXIST && attempt < 100; ++attempt) {
        const std::string hidden = hiddenName(name);
        err = hidden.empty() ? errno : nameTemporary(t, hidden);
        if (err == 0)
            t.name = hidden;
    }
    return err;
}

// The new version takes the old one's place in one step: readers find one or the other.
int linkIn(Temporary& t, const std::string& name, bool exists)
{
    const bool staged = t.name.empty();
    if (staged && !exists) {
        // With no file there yet, linking it in is already the one step.
        const int err = nameTemporary(t, name);
        if (err != EEXIST)
            return err;
    }
    // A link cannot replace a file.
    if (staged) {
        if (const int err = stage(t, name))
            return err;
    }
    const int err = ::renameat(t.folder, t.name.c_str(), t.folder, name.c_str()) == 0 ? 0 : errno;
    // Gone: another writer's rename took it in, as it would have taken its own.
    if (err == 0 || (staged && err == ENOENT))
        t.name.clear();
    return err == ENOENT && staged ? 0 : err;
}

void commit(Temporary& t, const std::string& text, const std::string& name, bool exists, const std::string& path)
{
    int err = writeAt(t.fd.get(), text, 0);
    if (err == 0 && ::fsync(t.fd.get()) != 0)
        err = errno;
    if (err == 0)
        err = linkIn(t, name, exists);
    if (err != 0)
        failWrite(path, err);
    // After the rename, so that the new name survives a power loss with the new contents.
    const Fd folder(::openat(t.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder)
        ::fsync(folder.get());
}

// The new version beside the old one, renamed over it. False where that would lose something: the
// folder takes no new file, or the old one's owner cannot be given to the new one.
bool replace(
    int folder, const std::string& name, const struct stat& old, const std::string& text, const std::string& path)
{
    Temporary t;
    const int err = makeTemporary(folder, name, 0600, t);
    if (err == EACCES || err == EPERM)
        return false;
    if (err != 0)
        failWrite(path, err);
    struct stat now = {};
    if (::fstat(t.fd.get(), &now) != 0)
        failWrite(path, errno);
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(t.fd.get(), old.st_uid, old.st_gid) != 0)
        return false;
    if (::fchmod(t.fd.get(), old.st_mode & 07777) != 0)
        failWrite(path, errno);
    commit(t, text, name, true, path);
    return true;
}

// The room a section that grows in place is given: enough for all three values to reach their
// longest, so that the file does not grow again.
constexpr std::size_t RoomKept = 3 * MaxProfileValue;

// Written over the old contents, in the same file. The file keeps its length where it can: the
// blanks after the section header's ']' give or take the difference, so what follows the section
// stays where it is and only the bytes from the first that differs to the section's last changed
// line are written, in one call. The kernel stops a killed writer only between pages, so within a
// page that call leaves the old bytes or the new; nothing is ever written past the end, so there
// are no holes to read as NULs. A file that must grow is given room for later writes.
int rewriteInPlace(int fd, const std::string& old, Rewritten r)
{
    std::string& text = r.text;
    text.erase(r.roomAt, r.room);
    const std::size_t room = text.size() <= old.size() ? old.size() - text.size() : (r.after > 0 ? RoomKept : 0);
    text.insert(r.roomAt, room, ' ');
    if (text.size() > old.size()) {
        // Room first, beyond the end where it is not seen: a disk that fills up halfway would leave
        // the file cut.
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(text.size())) != 0 && errno != EOPNOTSUPP
            && errno != ENOSYS)
            return errno;
    }
    const auto differ = std::mismatch(old.begin(), old.end(), text.begin(), text.end());
    const auto from = static_cast<std::size_t>(differ.second - text.begin());
    const auto to = text.size() > old.size() ? text.size()
                                             : text.size()
            - static_cast<std::size_t>(std::mismatch(old.rbegin(), old.rend(), text.rbegin()).first - old.rbegin());
    if (from < to) {
        if (const int err = writeAt(fd, std::string_view(text).substr(from, to - from), from))
            return err;
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The entries written: the old contents read whole, changed in memory, and either a new version
// renamed over the old one or the old one rewritten in place.
void writeEntries(int folder, const std::string& name, const std::string& path, std::string_view section,
    const ProfileEntries& entries)
{
    Opened o = openName(folder, name, O_RDWR);
    if (const auto refused = refusal(o, path, true))
        throw *refused;
    if (o.held == Held::KeepsNothing)
        return;
    if (o.held == Held::Missing && !o.link) {
        Temporary t;
        if (const int err = makeTemporary(folder, name, 0666, t))
            failWrite(path, err);
        commit(t, rewrite({}, section, entries).text, name, false, path);
        return;
    }
    if (o.held == Held::Missing) {
        // A link to nothing yet: the kernel makes the file it points to.
        o.fd.reset(openFollowing(folder, name, O_RDWR | O_CREAT));
        o = o.fd ? checked(std::move(o)) : std::move(missingOr(o, errno));
        if (o.held == Held::Missing)
            o.held = Held::Failed;
        if (const auto refused = refusal(o, path, true))
            throw *refused;
    }
    std::string old;
    if (const int err = readWhole(o.fd.get(), old)) {
        if (err == EFBIG)
            throw ProfileError(Failure::SettingsWriteTooLarge, { .path = path });
        failWrite(path, err);
    }
    Rewritten r = rewrite(old, section, entries);
    // A link's file is written in place: the kernel gave a descriptor, not the file's folder.
    // Replacing would split the other links, or lose an owner the program cannot give the new file.
    if (!o.link && o.st.st_nlink == 1 && replace(folder, name, o.st, r.text, path))
        return;
    if (const int err = rewriteInPlace(o.fd.get(), old, std::move(r)))
        failWrite(path, err);
}

} // namespace

Text lookupProfileString(
    std::string_view contents, std::string_view section, std::string_view key, std::string_view fallback)
{
    const auto values = lookUp(contents, section, { key });
    return values[0] ? *values[0] : bufferValue(fallback);
}

std::string withProfileStrings(std::string_view contents, std::string_view section, const ProfileEntries& entries)
{
    return rewrite(contents, section, entries).text;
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
    : name_(SettingsFileName)
    , path_(settingsFilePath())
{
    folder_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    folderError_ = folder_ < 0 ? errno : 0;
}

SettingsFile::SettingsFile(const std::string& path)
    : folder_(::open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
    , folderError_(folder_ < 0 ? errno : 0)
    , name_(nameOf(path))
    , path_(path)
{
}

SettingsFile::~SettingsFile()
{
    if (folder_ >= 0)
        ::close(folder_);
}

StoredTexts SettingsFile::read(std::optional<ProfileError>& unread) const
{
    unread.reset();
    Opened o;
    if (folder_ < 0)
        missingOr(o, folderError_);
    else
        o = openName(folder_, name_, O_RDONLY);
    unread = refusal(o, path_, false);
    if (o.held != Held::File)
        return {};
    std::string contents;
    if (const int err = readWhole(o.fd.get(), contents)) {
        unread = err == EFBIG ? ProfileError(Failure::SettingsReadTooLarge, { .path = path_ })
                              : ProfileError(Failure::SettingsRead, { .path = path_, .systemError = err });
        return {};
    }
    const auto values = lookUp(contents, SettingsSection, { KeyData, KeyOra, KeyMessaggio });
    return StoredTexts { values[0].value_or(Text()), values[1].value_or(Text()), values[2].value_or(Text()) };
}

Text SettingsFile::readString(std::string_view section, std::string_view key, std::string_view fallback) const
{
    Opened o = folder_ < 0 ? Opened {} : openName(folder_, name_, O_RDONLY);
    std::string contents;
    if (o.held != Held::File || readWhole(o.fd.get(), contents) != 0)
        return bufferValue(fallback);
    return lookupProfileString(contents, section, key, fallback);
}

void SettingsFile::writeStrings(std::string_view section, const ProfileEntries& entries) const
{
    // A value the file cannot hold keeps its key's old line; the others are written all the same,
    // and then the value is reported.
    ProfileEntries storable;
    std::optional<std::string_view> refused;
    for (const auto& entry : entries) {
        if (bufferValue(entry.second).find_first_of("\r\n") == Text::npos)
            storable.push_back(entry);
        else if (!refused)
            refused = entry.first;
    }
    if (folder_ < 0)
        failWrite(path_, folderError_);
    writeEntries(folder_, name_, path_, section, storable);
    if (refused)
        throw ProfileError(Failure::SettingsValue, { .subject = Text(*refused) });
}

void SettingsFile::write(const StoredTexts& texts) const
{
    writeStrings(SettingsSection, { { KeyData, texts.date }, { KeyOra, texts.time }, { KeyMessaggio, texts.message } });
}

Text readProfileString(
    const std::string& path, std::string_view section, std::string_view key, std::string_view fallback)
{
    return SettingsFile(path).readString(section, key, fallback);
}

void writeProfileStrings(const std::string& path, std::string_view section, const ProfileEntries& entries)
{
    SettingsFile(path).writeStrings(section, entries);
}

StoredTexts readStoredTexts(const std::string& path, std::optional<ProfileError>& unread)
{
    return SettingsFile(path).read(unread);
}

StoredTexts readStoredTexts(const std::string& path)
{
    std::optional<ProfileError> unread;
    return readStoredTexts(path, unread);
}

void writeStoredTexts(const std::string& path, const StoredTexts& texts)
{
    SettingsFile(path).write(texts);
}

} // namespace vigla
