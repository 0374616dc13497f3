#pragma once
// The settings file as a stream of lines, read and rewritten through fixed buffers, from a file or
// from contents in memory: the part of the settings file that knows its format, not the file system.
#include "reminder/Profile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace vigla::profile {

// The file is read and written as a stream of lines through buffers of this size: memory stays the
// same whatever the file's size or the length of its lines.
constexpr std::size_t Chunk = 64 * 1024;

// A failure of the file system while streaming, turned into the caller's own error.
struct SystemFailure
{
    int err;
};

// A value as the program keeps it: up to a NUL, at most MaxProfileValue bytes.
Text bufferValue(std::string_view v);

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

inline bool writeAll(int fd, std::string_view data)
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

// The values of the keys in the first section of that name; reading stops at its end.
std::vector<std::optional<Text>> lookUp(
    Source& source, std::string_view section, const std::vector<std::string_view>& keys, int& error);
// Refuses a value that holds a line break: it would make lines of its own.
void checkEntries(const ProfileEntries& entries);
// The file again with the entries set: each replaces the first line of its key in the first section
// of that name, or goes after the section's last non-blank line; the section goes at the end if
// there is none. Every other byte is copied as it is. Throws SystemFailure.
void rewrite(Source& source, Sink& out, std::string_view section, const ProfileEntries& entries);

} // namespace vigla::profile
