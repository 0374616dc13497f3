#include "reminder/ProfileLines.h"

#include <algorithm>
#include <utility>

namespace vigla::profile {

namespace {

constexpr std::string_view Bom = "\xEF\xBB\xBF";

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// One pair of the same quote around the whole value is not part of it.
std::string_view unquoted(std::string_view v)
{
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
        return v.substr(1, v.size() - 2);
    return v;
}

// Section and key names match without regard to case, as the platform's profile files do.
bool sameName(std::string_view a, std::string_view b)
{
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return up(x) == up(y); });
}

// One line of the contents: its bytes without the line end, and the end ("\r\n", "\n", "\r", or
// empty on a last line without one).
struct Line
{
    std::size_t start = 0;
    std::string_view body, end;

    std::size_t next() const { return start + body.size() + end.size(); }
};

// What the profile makes of a line.
struct Parsed
{
    bool blank = true; // nothing but blanks
    bool header = false; // "[name]": the first non-blank character is '['
    bool keyLine = false; // "name=value"
    std::string_view name, value;
};

Parsed parse(std::string_view body)
{
    Parsed p;
    const std::size_t first = body.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return p;
    p.blank = false;
    if (body[first] == '[') {
        p.header = true;
        const std::size_t close = body.find(']', first);
        p.name = trimmed(body.substr(first + 1, close == std::string_view::npos ? close : close - first - 1));
        return p;
    }
    const std::size_t eq = body.find('=');
    if (eq != std::string_view::npos) {
        p.keyLine = true;
        p.name = trimmed(body.substr(0, eq));
        p.value = unquoted(trimmed(body.substr(eq + 1)));
    }
    return p;
}

// Lines one after another; a leading byte-order mark belongs to no line.
class Lines
{
public:
    explicit Lines(std::string_view s)
        : s_(s)
        , pos_(s.starts_with(Bom) ? Bom.size() : 0)
        , bodyStart_(pos_)
    {
    }

    bool next(Line& line)
    {
        if (pos_ >= s_.size())
            return false;
        line.start = pos_;
        const std::size_t stop = std::min(s_.find_first_of("\r\n", pos_), s_.size());
        const std::size_t endSize = stop == s_.size() ? 0 : (s_.compare(stop, 2, "\r\n") == 0 ? 2 : 1);
        line.body = s_.substr(pos_, stop - pos_);
        line.end = s_.substr(stop, endSize);
        pos_ = stop + endSize;
        return true;
    }

    std::size_t bodyStart() const { return bodyStart_; }

private:
    std::string_view s_;
    std::size_t pos_;
    std::size_t bodyStart_;
};

int keyIndex(const std::vector<std::string_view>& keys, std::string_view name)
{
    const auto it = std::find_if(keys.begin(), keys.end(), [&](std::string_view k) { return sameName(k, name); });
    return it == keys.end() ? -1 : static_cast<int>(it - keys.begin());
}

// The rewrite as one pass over the lines: the bytes of the contents are copied lazily, up to the
// next line that changes.
class Rewriter
{
public:
    Rewriter(std::string_view contents, std::string_view section, const ProfileEntries& entries)
        : in_(contents)
        , section_(section)
    {
        for (const auto& [key, value] : entries) {
            keys_.push_back(key);
            made_.push_back(std::string(key) + "=" + bufferValue(value));
        }
        found_.assign(keys_.size(), false);
        out_.reserve(contents.size() + 128);
    }

    std::string run()
    {
        Lines lines(in_);
        Line line;
        while (lines.next(line))
            take(line);
        if (eol_.empty())
            eol_ = "\r\n";
        if (state_ == State::In)
            addMissing();
        copyTo(std::max(fileEnd_, lines.bodyStart()));
        if (state_ == State::Before)
            addSection();
        return std::move(out_);
    }

private:
    enum class State { Before, In, After };

    void copyTo(std::size_t to)
    {
        out_.append(in_.substr(copied_, to - copied_));
        copied_ = to;
    }

    void take(const Line& line)
    {
        lastEnd_ = line.end;
        fileEnd_ = line.next();
        if (eol_.empty())
            eol_ = line.end;
        const Parsed p = parse(line.body);
        if (state_ == State::In && p.header) {
            addMissing();
            state_ = State::After;
        }
        if (state_ == State::Before && p.header && sameName(p.name, section_)) {
            state_ = State::In;
            filled(line);
            return;
        }
        if (state_ != State::In)
            return;
        const int k = p.keyLine ? keyIndex(keys_, p.name) : -1;
        if (k >= 0 && !found_[static_cast<std::size_t>(k)]) {
            found_[static_cast<std::size_t>(k)] = true;
            copyTo(line.start);
            out_ += made_[static_cast<std::size_t>(k)];
            copied_ = line.start + line.body.size();
        }
        if (!p.blank)
            filled(line);
    }

    void filled(const Line& line)
    {
        lastFilledNext_ = line.next();
        lastFilledEnd_ = line.end;
    }

    // The keys the section lacks, after its last non-blank line.
    void addMissing()
    {
        copyTo(lastFilledNext_);
        std::string_view end = lastFilledEnd_;
        if (end.empty()) {
            end = eol_.empty() ? "\r\n" : eol_;
            out_ += end;
        }
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            if (found_[k])
                continue;
            // The line end of the line it follows: another could join with what comes next ("\r"
            // before a blank line ended by "\n" would read as one "\r\n").
            out_ += made_[k];
            out_ += end;
        }
    }

    void addSection()
    {
        if (fileEnd_ > 0 && lastEnd_.empty())
            out_ += eol_;
        out_ += "[" + std::string(section_) + "]";
        out_ += eol_;
        for (const std::string& m : made_) {
            out_ += m;
            out_ += eol_;
        }
    }

    std::string_view in_, section_;
    std::vector<std::string_view> keys_;
    std::vector<std::string> made_;
    std::vector<bool> found_;
    std::string out_;
    std::size_t copied_ = 0;
    State state_ = State::Before;
    std::string_view eol_; // the contents' first line end
    std::size_t lastFilledNext_ = 0; // past the section's last non-blank line, its header at first
    std::string_view lastFilledEnd_;
    std::string_view lastEnd_;
    std::size_t fileEnd_ = 0;
};

} // namespace

Text bufferValue(std::string_view v)
{
    // A value is a null-terminated text in an 80-character buffer.
    return Text(v.substr(0, std::min(v.find('\0'), MaxProfileValue)));
}

std::vector<std::optional<Text>> lookUp(
    std::string_view contents, std::string_view section, const std::vector<std::string_view>& keys)
{
    std::vector<std::optional<Text>> values(keys.size());
    Lines lines(contents);
    Line line;
    bool in = false;
    while (lines.next(line)) {
        const Parsed p = parse(line.body);
        if (p.header) {
            if (in)
                break;
            in = sameName(p.name, section);
            continue;
        }
        const int k = in && p.keyLine ? keyIndex(keys, p.name) : -1;
        if (k >= 0 && !values[static_cast<std::size_t>(k)])
            values[static_cast<std::size_t>(k)] = bufferValue(p.value);
    }
    return values;
}

std::string rewrite(std::string_view contents, std::string_view section, const ProfileEntries& entries)
{
    return Rewriter(contents, section, entries).run();
}

} // namespace vigla::profile
