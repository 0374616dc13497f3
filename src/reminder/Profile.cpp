#include "reminder/Profile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vigla {

namespace {

struct Line
{
    std::string_view body; // without its line end
    std::string_view end; // "\r\n", "\n", "\r" or empty on a last line without one
};

std::vector<Line> splitLines(std::string_view s)
{
    std::vector<Line> lines;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t j = s.find_first_of("\r\n", i);
        if (j == std::string_view::npos) {
            lines.push_back({ s.substr(i), {} });
            break;
        }
        const std::size_t endLen = (s[j] == '\r' && j + 1 < s.size() && s[j + 1] == '\n') ? 2 : 1;
        lines.push_back({ s.substr(i, j - i), s.substr(j, endLen) });
        i = j + endLen;
    }
    return lines;
}

std::string_view trimmed(std::string_view s)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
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

// "[name]" → name; otherwise nothing.
bool sectionName(std::string_view body, std::string_view& name)
{
    const std::string_view t = trimmed(body);
    if (t.empty() || t.front() != '[')
        return false;
    const std::size_t close = t.find(']');
    name = trimmed(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return true;
}

bool keyOf(std::string_view body, std::string_view& key, std::string_view& value)
{
    const std::size_t eq = body.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = trimmed(body.substr(0, eq));
    value = body.substr(eq + 1);
    return true;
}

// Index of the first line of the named section's header, or npos.
std::size_t findSection(const std::vector<Line>& lines, std::string_view section)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (sectionName(lines[i].body, name) && sameName(name, section))
            return i;
    }
    return std::string_view::npos;
}

std::size_t sectionEnd(const std::vector<Line>& lines, std::size_t header)
{
    std::size_t i = header + 1;
    std::string_view name;
    while (i < lines.size() && !sectionName(lines[i].body, name))
        ++i;
    return i;
}

Text bufferValue(std::string_view v)
{
    // A value is a null-terminated text in an 80-character buffer.
    const std::size_t nul = v.find('\0');
    if (nul != std::string_view::npos)
        v = v.substr(0, nul);
    return Text(v.substr(0, MaxProfileValue));
}

std::string readWholeFile(const std::string& path)
{
    std::string contents;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return contents;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        contents.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return contents;
}

[[noreturn]] void failWrite(const std::string& path, int err)
{
    throw ProfileError(Failure::SettingsWrite, { .path = path, .systemError = err });
}

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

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

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

Text lookupProfileString(
    std::string_view contents, std::string_view section, std::string_view key, std::string_view fallback)
{
    const std::vector<Line> lines = splitLines(contents);
    const std::size_t header = findSection(lines, section);
    if (header != std::string_view::npos) {
        const std::size_t end = sectionEnd(lines, header);
        for (std::size_t i = header + 1; i < end; ++i) {
            std::string_view k, v;
            if (keyOf(lines[i].body, k, v) && sameName(k, key))
                return bufferValue(v);
        }
    }
    return bufferValue(fallback);
}

std::string withProfileStrings(std::string_view contents, std::string_view section, const ProfileEntries& entries)
{
    // Lines are kept as views into the old contents, except the ones this write makes.
    std::vector<std::string> made;
    made.reserve(entries.size() + 2);
    std::vector<Line> lines = splitLines(contents);

    std::string_view eol = "\r\n";
    for (const Line& l : lines)
        if (!l.end.empty()) {
            eol = l.end;
            break;
        }
    const auto ensureEnded = [&](std::size_t i) {
        if (i < lines.size() && lines[i].end.empty())
            lines[i].end = eol;
    };

    std::size_t header = findSection(lines, section);
    if (header == std::string_view::npos) {
        if (!lines.empty())
            ensureEnded(lines.size() - 1);
        made.push_back("[" + std::string(section) + "]");
        lines.push_back({ made.back(), eol });
        header = lines.size() - 1;
    }

    for (const auto& [key, rawValue] : entries) {
        const Text value = bufferValue(rawValue);
        if (value.find_first_of("\r\n") != Text::npos)
            throw ProfileError(Failure::SettingsValue, { .subject = Text(key) });
        made.push_back(std::string(key) + "=" + value);
        const std::size_t end = sectionEnd(lines, header);
        std::size_t found = std::string_view::npos;
        std::size_t lastFilled = header;
        for (std::size_t i = header + 1; i < end; ++i) {
            std::string_view k, v;
            if (found == std::string_view::npos && keyOf(lines[i].body, k, v) && sameName(k, key))
                found = i;
            if (!trimmed(lines[i].body).empty())
                lastFilled = i;
        }
        if (found != std::string_view::npos) {
            lines[found].body = made.back();
        } else {
            ensureEnded(lastFilled);
            // The line end of the line it follows: another could join with what comes next
            // ("\r" before a blank line ended by "\n" would read as one "\r\n").
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastFilled + 1),
                Line { made.back(), lines[lastFilled].end });
        }
    }

    std::string out;
    out.reserve(contents.size() + 128);
    for (const Line& l : lines) {
        out += l.body;
        out += l.end;
    }
    return out;
}

Text readProfileString(
    const std::string& path, std::string_view section, std::string_view key, std::string_view fallback)
{
    return lookupProfileString(readWholeFile(path), section, key, fallback);
}

void writeProfileStrings(const std::string& linkOrPath, std::string_view section, const ProfileEntries& entries)
{
    // A settings file linked from elsewhere stays linked: the file it points to is replaced.
    std::string path = linkOrPath;
    if (char* real = ::realpath(linkOrPath.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    // Replacing by rename would pass over a file the user made read-only; writing to it would not.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0)
        failWrite(linkOrPath, errno);
    // A value the file cannot hold keeps its old line; the others are written all the same.
    ProfileEntries storable;
    const std::pair<std::string_view, Text>* refused = nullptr;
    for (const auto& entry : entries) {
        if (bufferValue(entry.second).find_first_of("\r\n") == Text::npos)
            storable.push_back(entry);
        else if (!refused)
            refused = &entry;
    }
    const std::string contents = withProfileStrings(readWholeFile(path), section, storable);

    std::string temp = directoryOf(path) + "/.VIGLA.INI.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        failWrite(linkOrPath, errno);
    struct stat old
    {
    };
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : newFileMode();
    if (!writeAll(fd, contents) || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        failWrite(linkOrPath, err);
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        failWrite(linkOrPath, err);
    }
    if (refused)
        throw ProfileError(Failure::SettingsValue, { .subject = Text(refused->first) });
}

std::string settingsFilePath()
{
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf))
        throw ProfileError(Failure::CurrentDirectory, { .systemError = errno });
    std::string dir(buf);
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir + std::string(SettingsFileName);
}

StoredTexts readStoredTexts(const std::string& path)
{
    const std::string contents = readWholeFile(path);
    return StoredTexts { lookupProfileString(contents, SettingsSection, KeyData),
        lookupProfileString(contents, SettingsSection, KeyOra),
        lookupProfileString(contents, SettingsSection, KeyMessaggio) };
}

void writeStoredTexts(const std::string& path, const StoredTexts& texts)
{
    writeProfileStrings(
        path, SettingsSection, { { KeyData, texts.date }, { KeyOra, texts.time }, { KeyMessaggio, texts.message } });
}

} // namespace vigla
