// Key sequences on the time and date fields' mask rules. After every edit the text keeps the mask's
// length and separators and holds a digit or a blank in every digit position; a refused edit changes
// nothing; each edit does what MaskRules.h says of it, and pasting is typing, all or nothing.
//
// Input: a first byte choosing the mask, then operations, each a byte and its arguments.
#include "FuzzCheck.h"
#include "mask/MaskRules.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using vigla::MaskRules;

namespace {

class Bytes
{
public:
    Bytes(const uint8_t* data, size_t size)
        : in_(reinterpret_cast<const char*>(data), size)
    {
    }
    bool empty() const { return in_.empty(); }
    unsigned next()
    {
        if (in_.empty())
            return 0;
        const auto c = static_cast<unsigned char>(in_.front());
        in_.remove_prefix(1);
        return c;
    }
    std::string_view chunk(std::size_t n)
    {
        const std::string_view c = in_.substr(0, n);
        in_.remove_prefix(c.size());
        return c;
    }

private:
    std::string_view in_;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool keepsPattern(const MaskRules& rules, std::string_view text)
{
    const std::string empty = rules.emptyText();
    if (text.size() != empty.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (rules.isDigitPosition(i) ? !(isDigit(text[i]) || text[i] == ' ') : text[i] != empty[i])
            return false;
    return true;
}

// The digit position at or after pos, or length() when there is none.
std::size_t digitFrom(const MaskRules& rules, std::size_t pos)
{
    while (pos < rules.length() && !rules.isDigitPosition(pos))
        ++pos;
    return pos;
}

std::string cursorText(const MaskRules::State& s)
{
    return std::to_string(s.cursor);
}

// text equals base except at the one position at, which holds c.
bool onlyChanged(std::string_view text, std::string_view base, std::size_t at, char c)
{
    if (text.size() != base.size() || at >= text.size() || text[at] != c)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != at && text[i] != base[i])
            return false;
    return true;
}

void checkState(const MaskRules& rules, const MaskRules::State& s)
{
    VIGLA_REQUIRE(keepsPattern(rules, s.text), "an edit breaks the pattern", { "text", s.text });
    VIGLA_REQUIRE(
        s.cursor <= rules.length(), "the cursor is past the end", { "text", s.text }, { "cursor", cursorText(s) });
    VIGLA_REQUIRE(rules.placed(s.text) == s.text, "placing a text that fits changes it", { "text", s.text });
    bool complete = true;
    for (std::size_t i = 0; i < rules.length(); ++i)
        complete = complete && !(rules.isRequired(i) && !isDigit(s.text[i]));
    VIGLA_REQUIRE(rules.isComplete(s.text) == complete, "isComplete is wrong", { "text", s.text });
    // A stored text with the blanks that lead its groups left out is aligned back as '!' says.
    std::string stored;
    bool leadingOnly = true; // no group has a blank after a digit
    bool lead = true;
    for (std::size_t i = 0; i < rules.length(); ++i) {
        if (!rules.isDigitPosition(i)) {
            lead = true;
        } else if (s.text[i] != ' ') {
            lead = false;
        } else if (lead) {
            continue;
        } else {
            leadingOnly = false;
        }
        stored += s.text[i];
    }
    if (leadingOnly) {
        VIGLA_REQUIRE(rules.placed(stored) == s.text, "a stored text is not aligned as the mask says",
            { "stored", stored }, { "placed", rules.placed(stored).value_or("(none)") }, { "expected", s.text });
        VIGLA_REQUIRE(rules.aligned(stored) == s.text, "a stored text of the field's own form is not shown so",
            { "stored", stored }, { "aligned", rules.aligned(stored) }, { "expected", s.text });
    }

    // The field's own text, shown or stored, pastes back over itself.
    for (const std::string& clip : { rules.displayText(s.text), s.text }) {
        MaskRules::State again { s.text, 0 };
        VIGLA_REQUIRE(rules.paste(again, clip) && again.text == s.text && again.cursor == rules.length(),
            "a field's own text does not paste back", { "text", s.text }, { "clip", clip }, { "after", again.text });
    }
}

// Pasting is typing the clip in turn, all or nothing; a blank leaves its position empty, so it is
// typed here as a '0' and compared as a blank.
void checkPaste(const MaskRules& rules, const MaskRules::State& before, std::string_view clip, bool ok,
    const MaskRules::State& after)
{
    std::string_view typedClip = clip;
    while (!typedClip.empty() && (typedClip.back() == '\n' || typedClip.back() == '\r'))
        typedClip.remove_suffix(1);
    MaskRules::State typed = before;
    bool all = !typedClip.empty();
    for (char c : typedClip) {
        const bool blank = c == ' ' || c == rules.blankChar();
        all = all && rules.typeChar(typed, blank ? '0' : c);
    }
    VIGLA_REQUIRE(
        ok == all, "a paste is accepted unlike typing its characters", { "text", before.text }, { "clip", clip });
    if (!ok)
        return;
    bool same = after.cursor == typed.cursor && after.text.size() == typed.text.size();
    for (std::size_t i = 0; same && i < after.text.size(); ++i)
        same = after.text[i] == typed.text[i] || (after.text[i] == ' ' && typed.text[i] == '0');
    VIGLA_REQUIRE(same, "a paste differs from typing its characters", { "text", before.text }, { "clip", clip },
        { "pasted", after.text }, { "typed", typed.text });
}

// The runs of digits of a text, in order.
std::vector<std::string_view> digitRuns(std::string_view text)
{
    std::vector<std::string_view> runs;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t j = i;
        while (j < text.size() && isDigit(text[j]))
            ++j;
        if (j > i)
            runs.emplace_back(text.substr(i, j - i));
        i = std::max(j, i + 1);
    }
    return runs;
}

// The digits of each of the mask's groups in a text of the pattern, the groups without any left out.
std::vector<std::string> groupDigits(const MaskRules& rules, std::string_view text)
{
    std::vector<std::string> groups;
    bool open = false;
    for (std::size_t i = 0; i < rules.length(); ++i) {
        if (!rules.isDigitPosition(i)) {
            open = false;
            continue;
        }
        if (!open)
            groups.emplace_back();
        open = true;
        if (isDigit(text[i]))
            groups.back() += text[i];
    }
    std::erase_if(groups, [](const std::string& g) { return g.empty(); });
    return groups;
}

std::vector<std::size_t> groupWidths(const MaskRules& rules)
{
    std::vector<std::size_t> widths;
    for (std::size_t i = 0; i < rules.length(); ++i) {
        if (rules.isDigitPosition(i) && (i == 0 || !rules.isDigitPosition(i - 1)))
            widths.push_back(0);
        if (rules.isDigitPosition(i))
            ++widths.back();
    }
    return widths;
}

// A placed text keeps every run of digits whole, in order, each in a group of its own; a text is
// refused only when its runs cannot be put one to a group.
void checkPlaced(const MaskRules& rules, std::string_view raw)
{
    const std::vector<std::string_view> runs = digitRuns(raw);
    const std::optional<std::string> f = rules.placed(raw);
    if (!f) {
        VIGLA_REQUIRE(rules.aligned(raw) == raw, "a text that cannot be placed is aligned", { "text", raw });
        const std::vector<std::size_t> widths = groupWidths(rules);
        bool fitsOneToAGroup = runs.size() == widths.size();
        for (std::size_t k = 0; fitsOneToAGroup && k < runs.size(); ++k)
            fitsOneToAGroup = runs[k].size() <= widths[k];
        VIGLA_REQUIRE(!runs.empty() && !fitsOneToAGroup, "a text that can be placed is refused", { "text", raw });
        return;
    }
    VIGLA_REQUIRE(keepsPattern(rules, *f), "a placed text does not fit", { "text", raw }, { "placed", *f });
    // What is shown of a text untouched is the text, or what its first edit would start from.
    const std::string aligned = rules.aligned(raw);
    VIGLA_REQUIRE(aligned == raw || aligned == *f, "an aligned text is not the placed one", { "text", raw },
        { "aligned", aligned }, { "placed", *f });
    const std::vector<std::string> groups = groupDigits(rules, *f);
    VIGLA_REQUIRE(std::equal(groups.begin(), groups.end(), runs.begin(), runs.end()),
        "a placed text moves digits between groups", { "text", raw }, { "placed", *f });
}

// A text that cannot be placed refuses every edit but erasing all of it, which empties the field.
void checkUnplaceable(const MaskRules& rules, MaskRules::State& s, unsigned op, Bytes& in)
{
    const MaskRules::State before = s;
    bool ok = false;
    switch (op) {
    case 0:
    case 1:
        ok = rules.typeChar(s, static_cast<char>(in.next()));
        break;
    case 2:
        ok = rules.backspace(s);
        break;
    case 3:
        ok = rules.deleteForward(s);
        break;
    case 4: {
        const std::size_t from = in.next() % 3;
        const std::size_t to
            = before.text.size() - std::min<std::size_t>(in.next() % 3, before.text.size()) + in.next() % 2;
        ok = rules.eraseRange(s, from, to);
        const bool whole = from == 0 && to >= before.text.size();
        VIGLA_REQUIRE(ok == whole, "a text that cannot be placed is erased in part", { "text", before.text },
            { "range", std::to_string(from) + ".." + std::to_string(to) });
        if (ok)
            VIGLA_REQUIRE(s.text == rules.emptyText() && s.cursor == 0, "erasing all of a text leaves something",
                { "text", before.text }, { "after", s.text });
        return;
    }
    default:
        ok = rules.paste(s, in.chunk(in.next() % 16));
        break;
    }
    VIGLA_REQUIRE(!ok && s.text == before.text && s.cursor == before.cursor,
        "an edit of a text that cannot be placed moves its digits", { "text", before.text }, { "after", s.text });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const MaskRules timeRules("!90:00;1;_", '/', '.');
    static const MaskRules dateRules("!99/99/00;1;_", '/', '.');
    Bytes in(data, size);
    const MaskRules& rules = in.next() % 2 == 0 ? timeRules : dateRules;
    const std::size_t len = rules.length();

    MaskRules::State s { rules.emptyText(), 0 };
    for (int ops = 0; !in.empty() && ops < 64; ++ops) {
        const unsigned op = in.next() % 9;
        if (op == 6) { // cursor moves, past the end too
            s.cursor = in.next() % (len + 4);
            continue;
        }
        if (op == 7) { // a stored text, as it is: it need not fit until the first edit
            s.text = std::string(in.chunk(in.next() % 16));
            s.cursor = in.next() % (len + 4);
            if (!rules.placed(s.text))
                continue;
            // Its positions land in the placed text in order, from its start to its end.
            std::size_t last = 0;
            for (std::size_t pos = 0; pos <= s.text.size(); ++pos) {
                const std::size_t at = rules.placedPosition(s.text, pos);
                VIGLA_REQUIRE(at >= last && at <= len && (pos > 0 || at == 0), "a position is not carried in order",
                    { "text", s.text }, { "position", std::to_string(pos) }, { "placed", std::to_string(at) });
                last = at;
            }
            VIGLA_REQUIRE(s.text.empty() || last == len, "the end of a text is not the mask's end", { "text", s.text });
            continue;
        }
        if (op == 8) {
            const std::string_view raw = in.chunk(in.next() % 16);
            checkPlaced(rules, raw);
            if (const auto f = rules.placed(raw))
                s = { *f, std::min<std::size_t>(s.cursor, len) };
            continue;
        }

        const MaskRules::State before = s;
        const std::optional<std::string> placed = rules.placed(before.text);
        if (!placed) {
            checkUnplaceable(rules, s, op, in);
            continue;
        }
        const std::string& base = *placed;
        const std::size_t c0 = rules.placedPosition(before.text, before.cursor);
        bool ok = false;
        switch (op) {
        case 0:
        case 1: {
            // Mostly digits; any byte now and then.
            const unsigned b = in.next();
            const char c = op == 0 ? static_cast<char>('0' + b % 10) : static_cast<char>(b);
            ok = rules.typeChar(s, c);
            const bool onLiteral = c0 < len && !rules.isDigitPosition(c0) && c == rules.emptyText()[c0];
            const std::size_t p = digitFrom(rules, c0);
            VIGLA_REQUIRE(ok == (onLiteral || (isDigit(c) && p < len)), "a typed key is refused or taken wrongly",
                { "text", before.text }, { "cursor", cursorText(before) }, { "key", std::string(1, c) });
            if (ok && onLiteral)
                VIGLA_REQUIRE(s.text == base && s.cursor == c0 + 1, "typing the separator does not step over it",
                    { "text", before.text }, { "after", s.text });
            else if (ok)
                VIGLA_REQUIRE(onlyChanged(s.text, base, p, c) && s.cursor == p + 1,
                    "a digit does not go into the next digit position", { "text", before.text },
                    { "cursor", cursorText(before) }, { "key", std::string(1, c) }, { "after", s.text });
            break;
        }
        case 2: {
            ok = rules.backspace(s);
            std::size_t p = c0;
            while (p > 0 && !rules.isDigitPosition(p - 1))
                --p;
            VIGLA_REQUIRE(ok == (p > 0), "backspace is refused or taken wrongly", { "text", before.text },
                { "cursor", cursorText(before) });
            if (ok)
                VIGLA_REQUIRE(onlyChanged(s.text, base, p - 1, ' ') && s.cursor == p - 1,
                    "backspace does not blank the digit before the cursor", { "text", before.text },
                    { "cursor", cursorText(before) }, { "after", s.text });
            break;
        }
        case 3: {
            ok = rules.deleteForward(s);
            const std::size_t p = digitFrom(rules, c0);
            VIGLA_REQUIRE(ok == (p < len), "delete is refused or taken wrongly", { "text", before.text },
                { "cursor", cursorText(before) });
            if (ok)
                VIGLA_REQUIRE(onlyChanged(s.text, base, p, ' ') && s.cursor == p,
                    "delete does not blank the digit at the cursor", { "text", before.text },
                    { "cursor", cursorText(before) }, { "after", s.text });
            break;
        }
        case 4: {
            const std::size_t from = in.next() % (len + 3), to = in.next() % (len + 3);
            ok = rules.eraseRange(s, from, to);
            // The range is of the text as it is, carried into the placed one.
            const std::size_t start = rules.placedPosition(before.text, from);
            const std::size_t end = rules.placedPosition(before.text, to);
            VIGLA_REQUIRE(ok == (start < end), "an erase is refused or taken wrongly", { "text", before.text },
                { "range", std::to_string(from) + ".." + std::to_string(to) });
            if (ok) {
                std::string expected = base;
                for (std::size_t i = start; i < end; ++i)
                    if (rules.isDigitPosition(i))
                        expected[i] = ' ';
                VIGLA_REQUIRE(s.text == expected && s.cursor == start, "an erase blanks the wrong positions",
                    { "text", before.text }, { "range", std::to_string(from) + ".." + std::to_string(to) },
                    { "after", s.text });
            }
            break;
        }
        case 5: {
            const std::string_view clip = in.chunk(in.next() % 16);
            ok = rules.paste(s, clip);
            checkPaste(rules, before, clip, ok, s);
            break;
        }
        }
        if (ok)
            checkState(rules, s);
        else
            VIGLA_REQUIRE(s.text == before.text && s.cursor == before.cursor, "a refused edit changes the state",
                { "text", before.text }, { "after", s.text });
    }
    return 0;
}
