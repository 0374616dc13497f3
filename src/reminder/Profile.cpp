#include "reminder/Profile.h"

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

namespace {

// The file is read and written as a stream of lines through buffers of this size: memory stays the
// same whatever the file's size or the length of its lines.
constexpr std::size_t Chunk = 64 * 1024;
constexpr std::string_view Bom = "\xEF\xBB\xBF";

// A failure of the file system while streaming, turned into the caller's own error.
struct SystemFailure
{
    int err;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Section and key names match without regard to case, as the platform's profile files do.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

Text bufferValue(std::string_view v)
{
    // A value is a null-terminated text in an 80-character buffer.
    const std::size_t nul = v.find('\0');
    if (nul != std::string_view::npos)
        v = v.substr(0, nul);
    return Text(v.substr(0, MaxProfileValue));
}

// Bytes by offset: the file being read, or contents in memory.
class Source
{
public:
    virtual ~Source() = default;
    // Up to n bytes from offset; 0 at the end, -1 with errno on a failure.
    virtual ssize_t readAt(std::uint64_t offset, char* buf, std::size_t n) = 0;
};

class MemorySource final : public Source
{
public:
    explicit MemorySource(std::string_view s)
        : s_(s)
    {
    }
    ssize_t readAt(std::uint64_t offset, char* buf, std::size_t n) override
    {
        if (offset >= s_.size())
            return 0;
        const std::size_t k = std::min<std::size_t>(n, s_.size() - static_cast<std::size_t>(offset));
        std::memcpy(buf, s_.data() + offset, k);
        return static_cast<ssize_t>(k);
    }

private:
    std::string_view s_;
};

class FileSource final : public Source
{
public:
    explicit FileSource(int fd)
        : fd_(fd)
    {
    }
    ssize_t readAt(std::uint64_t offset, char* buf, std::size_t n) override
    {
        for (;;) {
            const ssize_t k = ::pread(fd_, buf, n, static_cast<off_t>(offset));
            if (k < 0 && errno == EINTR)
                continue;
            return k;
        }
    }

private:
    int fd_;
};

class Sink
{
public:
    virtual ~Sink() = default;
    virtual void put(std::string_view s) = 0; // throws SystemFailure
};

class StringSink final : public Sink
{
public:
    void put(std::string_view s) override { out += s; }
    std::string out;
};

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class FileSink final : public Sink
{
public:
    explicit FileSink(int fd)
        : fd_(fd)
    {
        buf_.reserve(Chunk);
    }
    void put(std::string_view s) override
    {
        while (!s.empty()) {
            const std::size_t k = std::min(s.size(), Chunk - buf_.size());
            buf_.append(s.substr(0, k));
            s.remove_prefix(k);
            if (buf_.size() == Chunk)
                flush();
        }
    }
    void flush()
    {
        if (!writeAll(fd_, buf_))
            throw SystemFailure { errno };
        size_ += buf_.size();
        buf_.clear();
    }
    std::uint64_t size() const { return size_; }

private:
    int fd_;
    std::string buf_;
    std::uint64_t size_ = 0;
};

// A section or key name as it is matched: the blanks around it dropped; one longer than the longest
// name looked for is not kept, as it matches none.
class Name
{
public:
    explicit Name(std::size_t limit)
        : limit_(limit)
    {
    }
    void add(char c)
    {
        if (over_)
            return;
        if (isBlank(c)) {
            if (!text_.empty() && (pending_.size() <= limit_))
                pending_ += c;
            return;
        }
        if (text_.size() + pending_.size() + 1 > limit_) {
            over_ = true;
            return;
        }
        text_ += pending_;
        pending_.clear();
        text_ += c;
    }
    bool over() const { return over_; }
    bool matches(std::string_view name) const { return !over_ && sameName(text_, name); }

private:
    std::size_t limit_;
    std::string text_, pending_;
    bool over_ = false;
};

// What the profile makes of one line, and where its bytes are.
struct Line
{
    std::uint64_t start = 0; // the first byte of the body
    std::uint64_t bodySize = 0; // without its line end
    std::string end; // "\r\n", "\n", "\r" or empty on a last line without one
    bool blank = true; // nothing but blanks
    bool header = false; // "[name]": the first non-blank character is '['
    bool ours = false; // a header naming the section looked for
    int key = -1; // index of the key this line sets, among those looked for
    Text value; // up to a NUL, at most MaxProfileValue bytes

    std::uint64_t next() const { return start + bodySize + end.size(); }
};

// Lines one after another, each looked at byte by byte as it passes: no line is ever held whole.
class LineReader
{
public:
    LineReader(Source& source, std::string_view section, const std::vector<std::string_view>& keys)
        : source_(source)
        , section_(section)
        , keys_(keys)
    {
        limit_ = section.size();
        for (std::string_view k : keys)
            limit_ = std::max(limit_, k.size());
        buf_.resize(Chunk);
        // A leading byte-order mark belongs to no line.
        char head[3];
        const ssize_t n = source_.readAt(0, head, sizeof head);
        if (n < 0)
            error_ = errno;
        else if (std::string_view(head, static_cast<std::size_t>(n)) == Bom)
            bufStart_ = firstLine_ = Bom.size();
    }

    // False at the end of the file, or when it fails (error() then says why).
    bool next(Line& line)
    {
        if (!available())
            return false;
        line = Line {};
        line.start = bufStart_ + pos_;
        enum class Phase { Lead, Section, Key, Value, Done } phase = Phase::Lead;
        Name name(limit_);
        bool keyLine = false;
        for (;;) {
            if (!available())
                break;
            if (phase == Phase::Done) {
                // Nothing more in this line matters: on to its end at once.
                const char* from = buf_.data() + pos_;
                const char* to = buf_.data() + len_;
                const char* stop = std::find_if(from, to, [](char c) { return c == '\r' || c == '\n'; });
                line.bodySize += static_cast<std::uint64_t>(stop - from);
                pos_ += static_cast<std::size_t>(stop - from);
                if (stop == to)
                    continue;
            }
            const char c = buf_[pos_];
            if (c == '\n') {
                ++pos_;
                line.end = "\n";
                break;
            }
            if (c == '\r') {
                ++pos_;
                line.end = "\r";
                if (available() && buf_[pos_] == '\n') {
                    ++pos_;
                    line.end = "\r\n";
                }
                break;
            }
            ++pos_;
            ++line.bodySize;
            switch (phase) {
            case Phase::Lead:
                if (isBlank(c))
                    break;
                line.blank = false;
                if (c == '[') {
                    line.header = true;
                    phase = Phase::Section;
                } else if (c == '=') {
                    keyLine = true;
                    phase = Phase::Value;
                } else {
                    name.add(c);
                    phase = Phase::Key;
                }
                break;
            case Phase::Section:
                if (c == ']')
                    phase = Phase::Done;
                else
                    name.add(c);
                if (name.over())
                    phase = Phase::Done;
                break;
            case Phase::Key:
                if (c == '=') {
                    keyLine = true;
                    phase = Phase::Value;
                } else {
                    name.add(c);
                    if (name.over())
                        phase = Phase::Done;
                }
                break;
            case Phase::Value:
                if (c == '\0')
                    phase = Phase::Done;
                else {
                    line.value += c;
                    if (line.value.size() == MaxProfileValue)
                        phase = Phase::Done;
                }
                break;
            case Phase::Done:
                break;
            }
        }
        if (line.header)
            line.ours = name.matches(section_);
        else if (keyLine)
            for (std::size_t k = 0; k < keys_.size(); ++k)
                if (name.matches(keys_[k])) {
                    line.key = static_cast<int>(k);
                    break;
                }
        return true;
    }

    int error() const { return error_; }
    // Where the first line begins: after a byte-order mark, if the file has one.
    std::uint64_t bodyStart() const { return firstLine_; }

private:
    bool available()
    {
        if (pos_ < len_)
            return true;
        if (error_ || eof_)
            return false;
        bufStart_ += len_;
        pos_ = len_ = 0;
        const ssize_t n = source_.readAt(bufStart_, buf_.data(), buf_.size());
        if (n < 0) {
            error_ = errno;
            return false;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        len_ = static_cast<std::size_t>(n);
        return true;
    }

    Source& source_;
    std::string_view section_;
    const std::vector<std::string_view>& keys_;
    std::size_t limit_ = 0;
    std::string buf_;
    std::uint64_t bufStart_ = 0;
    std::uint64_t firstLine_ = 0;
    std::size_t pos_ = 0, len_ = 0;
    int error_ = 0;
    bool eof_ = false;
};

// The values of the keys in the first section of that name; reading stops at its end.
std::vector<std::optional<Text>> lookUp(
    Source& source, std::string_view section, const std::vector<std::string_view>& keys, int& error)
{
    std::vector<std::optional<Text>> values(keys.size());
    LineReader reader(source, section, keys);
    bool in = false;
    Line line;
    while (reader.next(line)) {
        if (line.header) {
            if (in)
                break;
            in = line.ours;
        } else if (in && line.key >= 0 && !values[static_cast<std::size_t>(line.key)])
            values[static_cast<std::size_t>(line.key)] = line.value;
    }
    error = reader.error();
    return values;
}

void checkEntries(const ProfileEntries& entries)
{
    for (const auto& [key, value] : entries)
        if (bufferValue(value).find_first_of("\r\n") != Text::npos)
            throw ProfileError(Failure::SettingsValue, { .subject = Text(key) });
}

// The file again with the entries set: each replaces the first line of its key in the first section
// of that name, or goes after the section's last non-blank line; the section goes at the end if
// there is none. Every other byte is copied as it is.
void rewrite(Source& source, Sink& out, std::string_view section, const ProfileEntries& entries)
{
    checkEntries(entries);
    std::vector<std::string_view> keys;
    std::vector<std::string> made;
    for (const auto& [key, value] : entries) {
        keys.push_back(key);
        made.push_back(std::string(key) + "=" + bufferValue(value));
    }
    std::vector<bool> found(keys.size());

    std::string copyBuf(Chunk, '\0');
    std::uint64_t copied = 0;
    const auto copyTo = [&](std::uint64_t to) {
        while (copied < to) {
            const ssize_t n = source.readAt(
                copied, copyBuf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(Chunk, to - copied)));
            if (n <= 0)
                throw SystemFailure { n < 0 ? errno : EIO };
            out.put(std::string_view(copyBuf.data(), static_cast<std::size_t>(n)));
            copied += static_cast<std::uint64_t>(n);
        }
    };

    LineReader reader(source, section, keys);
    std::string eol; // the file's first line end
    enum class State { Before, In, After } state = State::Before;
    std::uint64_t lastFilledNext = 0; // past the section's last non-blank line, its header at first
    std::string lastFilledEnd;
    bool anyLine = false;
    std::string lastEnd;
    std::uint64_t fileEnd = 0;

    const auto addMissing = [&] {
        copyTo(lastFilledNext);
        std::string end = lastFilledEnd;
        if (end.empty()) {
            end = eol.empty() ? "\r\n" : eol;
            out.put(end);
        }
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (!found[k]) {
                out.put(made[k]);
                // The line end of the line it follows: another could join with what comes next
                // ("\r" before a blank line ended by "\n" would read as one "\r\n").
                out.put(end);
            }
    };

    Line line;
    while (reader.next(line)) {
        anyLine = true;
        lastEnd = line.end;
        fileEnd = line.next();
        if (eol.empty())
            eol = line.end;
        if (state == State::In && line.header) {
            addMissing();
            state = State::After;
        }
        if (state == State::Before && line.header && line.ours) {
            state = State::In;
            lastFilledNext = line.next();
            lastFilledEnd = line.end;
            continue;
        }
        if (state != State::In)
            continue;
        if (line.key >= 0 && !found[static_cast<std::size_t>(line.key)]) {
            found[static_cast<std::size_t>(line.key)] = true;
            copyTo(line.start);
            out.put(made[static_cast<std::size_t>(line.key)]);
            copied = line.start + line.bodySize;
        }
        if (!line.blank) {
            lastFilledNext = line.next();
            lastFilledEnd = line.end;
        }
    }
    if (reader.error())
        throw SystemFailure { reader.error() };
    if (eol.empty())
        eol = "\r\n";
    if (state == State::In)
        addMissing();
    copyTo(std::max(fileEnd, reader.bodyStart()));
    if (state == State::Before) {
        if (anyLine && lastEnd.empty())
            out.put(eol);
        out.put("[" + std::string(section) + "]" + eol);
        for (const std::string& m : made)
            out.put(m + eol);
    }
}

// ---- The file itself ----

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
