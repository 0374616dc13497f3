// Any bytes as a settings file's contents, with the three values the program stores, through the
// program's own settings file, held on its folder. Reading never fails but on UTF-16; writing gives
// each value back as the format reads it and leaves the rest of the file as it was, line for line.
//
// Input: contents, then \x01 Data \x01 Ora \x01 Messaggio (missing values are empty).
#include "FuzzCheck.h"
#include "reminder/Profile.h"
#include "reminder/UniqueFd.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace vigla;

namespace {

struct Line
{
    std::string_view body, end;
    bool operator==(const Line&) const = default;
};

// A line ends at CR LF, LF or a lone CR.
std::vector<Line> splitLines(std::string_view s)
{
    std::vector<Line> lines;
    while (!s.empty()) {
        const std::size_t j = s.find_first_of("\r\n");
        if (j == std::string_view::npos) {
            lines.push_back({ s, {} });
            break;
        }
        const std::size_t n = s.compare(j, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back({ s.substr(0, j), s.substr(j, n) });
        s.remove_prefix(j + n);
    }
    return lines;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b)
{
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (up(a[i]) != up(b[i]))
            return false;
    return true;
}

// A line whose first non-blank character is '[' opens a section: the name runs to the first ']'.
bool isHeader(std::string_view body, std::string_view& name)
{
    const std::string_view t = trimmed(body);
    if (t.empty() || t.front() != '[')
        return false;
    name = trimmed(t.substr(1, t.find(']') == std::string_view::npos ? std::string_view::npos : t.find(']') - 1));
    return true;
}

bool isKeyLine(std::string_view body, std::string_view key)
{
    const std::size_t eq = body.find('=');
    return eq != std::string_view::npos && sameName(trimmed(body.substr(0, eq)), key);
}

// What a value is kept as: up to a NUL, at most MaxProfileValue bytes.
Text kept(std::string_view v)
{
    return Text(v.substr(0, std::min(v.find('\0'), MaxProfileValue)));
}

// What a value written reads back as: without its blanks, and one pair of quotes around it.
Text readAs(std::string_view v)
{
    v = trimmed(v);
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
        v = v.substr(1, v.size() - 2);
    return kept(v);
}

// The folder of the run, and its settings file made there as the window makes it.
struct Folder
{
    std::string path;
    std::unique_ptr<SettingsFile> file;

    Folder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vigla-fuzz-XXXXXX";
        VIGLA_REQUIRE(::mkdtemp(tmpl.data()) != nullptr, "no folder for the run", { "template", tmpl });
        path = tmpl;
        char here[4096];
        VIGLA_REQUIRE(
            ::getcwd(here, sizeof here) && ::chdir(path.c_str()) == 0, "cannot enter the folder", { "folder", path });
        file = std::make_unique<SettingsFile>();
        VIGLA_REQUIRE(::chdir(here) == 0, "cannot leave the folder", { "folder", path });
    }

    void put(std::string_view contents) const
    {
        const std::string ini = path + "/VIGLA.INI";
        const UniqueFd fd(::open(ini.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        const bool written
            = fd && ::write(fd.get(), contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
        VIGLA_REQUIRE(written, "cannot put the contents", { "file", ini });
    }

    std::string contents() const
    {
        const std::string ini = path + "/VIGLA.INI";
        const UniqueFd fd(::open(ini.c_str(), O_RDONLY | O_CLOEXEC));
        std::string out;
        char buf[65536];
        for (ssize_t n; fd && (n = ::read(fd.get(), buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
};

constexpr std::array<std::string_view, 3> Keys { KeyData, KeyOra, KeyMessaggio };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::array<std::string_view, 4> parts {}; // contents, then the three values
    std::size_t from = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::size_t sep = k + 1 < parts.size() ? in.find('\x01', from) : std::string_view::npos;
        parts[k] = in.substr(from, sep == std::string_view::npos ? std::string_view::npos : sep - from);
        if (sep == std::string_view::npos) {
            from = in.size();
            continue;
        }
        from = sep + 1;
    }
    const std::string_view contents = parts[0];
    if (contents.size() > MaxSettingsFile / 2)
        return 0;
    static const Folder folder;
    folder.put(contents);
    const bool utf16 = contents.starts_with("\xFF\xFE") || contents.starts_with("\xFE\xFF");

    std::optional<ProfileError> unread;
    const StoredTexts read = folder.file->read(unread);
    VIGLA_REQUIRE(!unread == !utf16, "a readable file is refused, or UTF-16 is read", { "contents", contents });
    for (const Text& v : { read.date, read.time, read.message })
        VIGLA_REQUIRE(v.size() <= MaxProfileValue && v.find_first_of(std::string_view("\r\n\0", 3)) == Text::npos,
            "a value read is longer than the buffer or holds a line end or NUL", { "value", v });

    const StoredTexts texts { Text(parts[1]), Text(parts[2]), Text(parts[3]) };
    bool lineBreak = false;
    for (std::size_t k = 0; k < Keys.size(); ++k)
        lineBreak = lineBreak || kept(parts[k + 1]).find_first_of("\r\n") != Text::npos;
    try {
        folder.file->write(texts);
    } catch (const ProfileError& e) {
        VIGLA_REQUIRE((utf16 && e.failure() == Failure::SettingsWriteEncoding)
                || (lineBreak && e.failure() == Failure::SettingsValue),
            "a write is refused", { "why", e.what() }, { "contents", contents });
        return 0;
    }
    VIGLA_REQUIRE(!lineBreak && !utf16, "a value with a line break, or UTF-16, is written", { "contents", contents });
    const std::string out = folder.contents();

    const StoredTexts back = folder.file->read(unread);
    const std::array<const Text*, 3> got { &back.date, &back.time, &back.message };
    for (std::size_t k = 0; k < Keys.size(); ++k)
        VIGLA_REQUIRE(*got[k] == readAs(kept(parts[k + 1])), "a value written does not read back", { "key", Keys[k] },
            { "value", parts[k + 1] }, { "read", *got[k] }, { "contents", contents }, { "written", out });
    folder.file->write(texts);
    VIGLA_REQUIRE(folder.contents() == out, "writing the same values twice differs", { "contents", contents },
        { "written", out });

    // Walk the old lines against the new: each is kept (a last line may gain a line end), or is the
    // first key line of a key in the [VIGLA] section and becomes Key=value with the same line end;
    // new key lines go in after the section's last non-blank line (ending like the file's first line
    // or the line before them), a new section at the end.
    // A leading byte-order mark belongs to no line, and stays where it is.
    constexpr std::string_view Bom = "\xEF\xBB\xBF";
    std::string_view oldLines = contents, newLines = out;
    if (oldLines.starts_with(Bom)) {
        VIGLA_REQUIRE(
            newLines.starts_with(Bom), "the byte-order mark is lost", { "contents", contents }, { "written", out });
        oldLines.remove_prefix(Bom.size());
        newLines.remove_prefix(Bom.size());
    }
    const std::vector<Line> before = splitLines(oldLines);
    const std::vector<Line> after = splitLines(newLines);
    std::string_view eol = "\r\n";
    for (const Line& l : before)
        if (!l.end.empty()) {
            eol = l.end;
            break;
        }
    std::vector<int> owner(before.size(), -1); // the key whose first line in the section this is
    std::vector<bool> inSection(before.size()); // a line of the first [VIGLA] section, its header too
    bool sectionFound = false;
    {
        bool in = false;
        std::array<bool, 3> seen {};
        for (std::size_t i = 0; i < before.size(); ++i) {
            std::string_view name;
            if (isHeader(before[i].body, name)) {
                in = !sectionFound && sameName(name, SettingsSection);
                sectionFound = sectionFound || in;
                inSection[i] = in;
                continue;
            }
            inSection[i] = in;
            for (std::size_t k = 0; in && k < Keys.size(); ++k)
                if (!seen[k] && isKeyLine(before[i].body, Keys[k])) {
                    seen[k] = true;
                    owner[i] = static_cast<int>(k);
                    break;
                }
        }
    }
    const auto newLineOf = [&](const Line& l) -> int {
        for (std::size_t k = 0; k < Keys.size(); ++k)
            if (l.body == std::string(Keys[k]) + "=" + kept(parts[k + 1]))
                return static_cast<int>(k);
        return -1;
    };
    std::array<int, 3> placed {};
    bool headerAdded = false;
    std::size_t j = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const Line& old = before[i];
        const bool last = i + 1 == before.size();
        for (;;) {
            VIGLA_REQUIRE(j < after.size(), "an old line is missing", { "line", old.body }, { "contents", contents },
                { "written", out });
            const Line& now = after[j];
            const int k = newLineOf(now);
            if (now == old || (last && old.end.empty() && now.body == old.body && now.end == eol)) {
                if (owner[i] >= 0)
                    ++placed[static_cast<std::size_t>(owner[i])];
                ++j;
                break;
            }
            if (k >= 0 && owner[i] == k) {
                VIGLA_REQUIRE(now.end == old.end || (last && old.end.empty() && now.end == eol),
                    "a replaced line changes its line end", { "line", old.body }, { "contents", contents },
                    { "written", out });
                ++placed[static_cast<std::size_t>(k)];
                ++j;
                break;
            }
            // An added key line: it follows a line of the section, and only blank lines of it follow.
            VIGLA_REQUIRE(k >= 0 && (now.end == eol || (j > 0 && now.end == after[j - 1].end)),
                "an old line is changed or lost", { "old line", old.body }, { "new line", now.body },
                { "contents", contents }, { "written", out });
            VIGLA_REQUIRE(i > 0 && inSection[i - 1], "a key line is added outside the section", { "line", now.body },
                { "contents", contents }, { "written", out });
            std::string_view name;
            for (std::size_t m = i; m < before.size() && !isHeader(before[m].body, name); ++m)
                VIGLA_REQUIRE(trimmed(before[m].body).empty(), "a key line is added before the end of the section",
                    { "line", now.body }, { "contents", contents }, { "written", out });
            ++placed[static_cast<std::size_t>(k)];
            ++j;
        }
    }
    for (; j < after.size(); ++j) {
        const Line& now = after[j];
        const int k = newLineOf(now);
        if (k >= 0) {
            VIGLA_REQUIRE(sectionFound ? inSection.back() : headerAdded, "a key line is added outside the section",
                { "line", now.body }, { "contents", contents }, { "written", out });
            ++placed[static_cast<std::size_t>(k)];
        } else
            VIGLA_REQUIRE(!headerAdded && !sectionFound && now.body == "[" + std::string(SettingsSection) + "]",
                "an unexpected line is added at the end", { "line", now.body }, { "contents", contents },
                { "written", out });
        headerAdded = headerAdded || k < 0;
        VIGLA_REQUIRE(now.end == eol || (j > 0 && now.end == after[j - 1].end),
            "an added line does not end like the file's lines", { "line", now.body }, { "written", out });
    }
    for (std::size_t k = 0; k < Keys.size(); ++k)
        VIGLA_REQUIRE(placed[k] == 1, "a key is not written exactly once in the section", { "key", Keys[k] },
            { "contents", contents }, { "written", out });
    return 0;
}
