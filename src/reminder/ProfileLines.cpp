#include "reminder/ProfileLines.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vigla::profile {

namespace {

constexpr std::string_view Bom = "\xEF\xBB\xBF";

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

} // namespace

Text bufferValue(std::string_view v)
{
    // A value is a null-terminated text in an 80-character buffer.
    const std::size_t nul = v.find('\0');
    if (nul != std::string_view::npos)
        v = v.substr(0, nul);
    return Text(v.substr(0, MaxProfileValue));
}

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

} // namespace vigla::profile
