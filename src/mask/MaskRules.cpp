/*
 * Turns an edit mask into two parallel strings, the kind and the literal of each position, and
 * applies keystrokes, erasures and pastes to a text by them. An edit first fits the text to the
 * mask, trying an exact match, then the mask's literals, then bare runs of digits. The fitting
 * also records where each character went, so that cursors and selections can follow. Edits work on
 * a copy and assign it to the caller's state only at the end, which is what leaves a refused edit
 * without effect.
 */
#include "mask/MaskRules.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace vigla {

namespace {

constexpr char Required = '0';
constexpr char Optional = '9';
constexpr char Literal = 'L';

// A plain comparison depends on no locale and takes negative char values, which std::isdigit does
// not accept.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The views point into the caller's text, so they last only as long as it does. "9h30" gives "9"
// and "30".
std::vector<std::string_view> digitRuns(std::string_view text)
{
    std::vector<std::string_view> runs;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        if (i > start)
            runs.push_back(text.substr(start, i - start));
        else
            ++i;
    }
    return runs;
}

} // namespace

MaskRules::MaskRules(std::string_view mask, char dateSeparator, char timeSeparator)
{
    std::size_t i = 0;
    // The pattern ends at the first ';' that is not escaped: the backslash case consumes the
    // character after it, so an escaped ';' never reaches this test.
    for (; i < mask.size() && mask[i] != ';'; ++i) {
        char c = mask[i];
        // A backslash that ends the mask has nothing to escape and falls through to stand for
        // itself.
        if (c == '\\' && i + 1 < mask.size()) {
            kinds_ += Literal;
            literals_ += mask[++i];
        } else if (c == '!') {
            leadingBlanks_ = true;
        } else if (c == Required || c == Optional) {
            kinds_ += c;
            // The blank keeps both strings the same length and lets literals_ serve as the empty
            // text. With '.' as time separator, "!90:00;1;_" gives kinds "90L00" and literals "  .
            // ".
            literals_ += ' ';
        } else {
            kinds_ += Literal;
            literals_ += c == ':' ? timeSeparator : c == '/' ? dateSeparator : c;
        }
    }
    if (i >= mask.size())
        return;
    // For "1;_" the part before the ';' is the literals flag and the character after it the blank;
    // if that is absent, '_' stays.
    const std::string_view rest = mask.substr(i + 1);
    const std::size_t semicolon = rest.find(';');
    if (rest.substr(0, semicolon) == "0")
        throw std::invalid_argument("edit masks that leave the literals out of the text are not supported");
    if (semicolon != std::string_view::npos && semicolon + 1 < rest.size())
        blank_ = rest[semicolon + 1];
}

bool MaskRules::isDigitPosition(std::size_t pos) const
{
    return pos < length() && kinds_[pos] != Literal;
}

bool MaskRules::isRequired(std::size_t pos) const
{
    return pos < length() && kinds_[pos] == Required;
}

std::string MaskRules::emptyText() const
{
    return literals_;
}

// The strict test: same length, a digit or blank at each digit position, the mask's own literal
// elsewhere.
bool MaskRules::fits(std::string_view text) const
{
    if (text.size() != length())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isDigitPosition(i) ? !(isDigit(text[i]) || text[i] == ' ') : text[i] != literals_[i])
            return false;
    }
    return true;
}

bool MaskRules::typeInto(State& s, char c, bool blankAllowed) const
{
    std::optional<State> placed = placedState(s);
    if (!placed)
        return false;
    State& t = *placed;
    // Tested before digits, so that a literal under the cursor is stepped over even if it is
    // itself a digit or a blank.
    if (t.cursor < length() && !isDigitPosition(t.cursor) && c == literals_[t.cursor]) {
        ++t.cursor;
        s = std::move(t);
        return true;
    }
    const bool blank = blankAllowed && (c == ' ' || c == blank_);
    if (!isDigit(c) && !blank)
        return false;
    // With "  .  " and the cursor at 2, a '3' skips the literal, lands at 3 and leaves the cursor
    // at 4.
    std::size_t p = t.cursor;
    while (p < length() && !isDigitPosition(p))
        ++p;
    if (p >= length())
        return false;
    t.text[p] = blank ? ' ' : c;
    t.cursor = p + 1;
    s = std::move(t);
    return true;
}

bool MaskRules::typeChar(State& s, char c) const
{
    return typeInto(s, c, false);
}

bool MaskRules::backspace(State& s) const
{
    std::optional<State> placed = placedState(s);
    if (!placed)
        return false;
    State& t = *placed;
    std::size_t p = t.cursor;
    // In "12.30" with the cursor at 3, the separator is skipped, the '2' is blanked and the cursor
    // ends at 1.
    while (p > 0 && !isDigitPosition(p - 1))
        --p;
    if (p == 0)
        return false;
    t.text[p - 1] = ' ';
    t.cursor = p - 1;
    s = std::move(t);
    return true;
}

bool MaskRules::deleteForward(State& s) const
{
    std::optional<State> placed = placedState(s);
    if (!placed)
        return false;
    State& t = *placed;
    std::size_t p = t.cursor;
    while (p < length() && !isDigitPosition(p))
        ++p;
    if (p >= length())
        return false;
    t.text[p] = ' ';
    t.cursor = p;
    s = std::move(t);
    return true;
}

bool MaskRules::eraseRange(State& s, std::size_t from, std::size_t to) const
{
    std::optional<std::string> text = placed(s.text);
    if (!text) {
        // All of a text that cannot be placed may still go, and the field is empty again.
        if (from > 0 || to < s.text.size() || s.text.empty())
            return false;
        text = emptyText();
        to = length();
    } else {
        // Both ends are given in the old text, so they are mapped while s.text is still unchanged.
        from = placedPosition(s.text, from);
        to = placedPosition(s.text, to);
    }
    if (from >= to)
        return false;
    State t { std::move(*text), from };
    // A range that covers literals alone blanks nothing, yet succeeds and moves the cursor.
    for (std::size_t i = from; i < to; ++i) {
        if (isDigitPosition(i))
            t.text[i] = ' ';
    }
    s = std::move(t);
    return true;
}

bool MaskRules::paste(State& s, std::string_view clip) const
{
    while (!clip.empty() && (clip.back() == '\n' || clip.back() == '\r'))
        clip.remove_suffix(1);
    if (clip.empty())
        return false;
    // Characters go into a copy, so a refusal halfway through the clip leaves the caller's text
    // and cursor alone.
    State t = s;
    for (char c : clip) {
        if (!typeInto(t, c, true))
            return false;
    }
    s = std::move(t);
    return true;
}

bool MaskRules::isComplete(std::string_view text) const
{
    if (!fits(text))
        return false;
    for (std::size_t i = 0; i < length(); ++i) {
        // Optional positions may stay blank: " 9.30" is complete for "!90:00".
        if (isRequired(i) && !isDigit(text[i]))
            return false;
    }
    return true;
}

std::string MaskRules::displayText(std::string_view text) const
{
    std::string shown(text);
    if (!fits(text))
        return shown;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (isDigitPosition(i) && shown[i] == ' ')
            shown[i] = blank_;
    }
    return shown;
}

// Below length() the result is at least pos + 1, which the loops stepping from run to run need in
// order to end.
std::size_t MaskRules::runEnd(std::size_t pos) const
{
    const bool digits = isDigitPosition(pos);
    while (pos < length() && isDigitPosition(pos) == digits)
        ++pos;
    return pos;
}

bool MaskRules::matchLiterals(Fitting& f, std::size_t from, std::size_t to) const
{
    const std::string_view run = std::string_view(literals_).substr(from, to - from);
    if (f.text.substr(f.read, run.size()) != run)
        return false;
    for (const char c : run) {
        f.out += c;
        // The size after appending is the position just past this character, as where requires.
        f.where.push_back(f.out.size());
    }
    f.read += run.size();
    return true;
}

bool MaskRules::fillGroup(Fitting& f, std::size_t from, std::size_t to) const
{
    // The group's piece of the text runs up to the next literals, or to the end after the last group.
    std::size_t end = f.text.size();
    if (to < length()) {
        end = f.text.find(std::string_view(literals_).substr(to, runEnd(to) - to), f.read);
        if (end == std::string_view::npos)
            return false;
    }
    const std::string_view piece = f.text.substr(f.read, end - f.read);
    const std::size_t width = to - from;
    // The length check must come before the padding is computed, since the unsigned subtraction
    // would wrap for a longer piece.
    if (piece.size() > width || !std::all_of(piece.begin(), piece.end(), [](char c) { return isDigit(c) || c == ' '; }))
        return false;
    const std::size_t pad = width - piece.size();
    // For "9.30" under "!90:00" the piece "9" has a pad of 1, so the group becomes " 9" and the
    // position after the '9' is 2. Without '!' it would be "9 " and 1.
    const std::size_t start = f.out.size() + (leadingBlanks_ ? pad : 0);
    f.out.append(leadingBlanks_ ? pad : 0, ' ');
    f.out += piece;
    f.out.append(leadingBlanks_ ? 0 : pad, ' ');
    for (std::size_t i = 1; i <= piece.size(); ++i)
        f.where.push_back(start + i);
    f.read = end;
    return true;
}

// Splits the text on the mask's literal runs; each piece must be digits or blanks and no longer
// than its group, which it then fills aligned as '!' says.
bool MaskRules::mapGroups(Fitting& f) const
{
    for (std::size_t i = 0; i < length(); i = runEnd(i)) {
        if (!(isDigitPosition(i) ? fillGroup(f, i, runEnd(i)) : matchLiterals(f, i, runEnd(i))))
            return false;
    }
    // Text left over after a mask that ends in literals means no match.
    return f.read == f.text.size();
}

// The looser fitting, which ignores what the separators are. "9h30" gives runs starting at 1 and
// 3, hence " 9.30"; the positions after '9', 'h', '3' and '0' become 2, 3, 4 and 5.
bool MaskRules::placeRuns(Fitting& f) const
{
    std::vector<std::pair<std::size_t, std::size_t>> groups; // [from, to) of each digit run of the mask
    for (std::size_t i = 0; i < length(); i = runEnd(i)) {
        if (isDigitPosition(i))
            groups.emplace_back(i, runEnd(i));
    }
    const std::vector<std::string_view> runs = digitRuns(f.text);
    f.out = emptyText();
    f.where.assign(f.text.size(), 0);
    if (runs.empty())
        return true;
    if (runs.size() != groups.size())
        return false;
    std::vector<std::size_t> starts; // where each run's first digit goes
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const auto [from, to] = groups[k];
        if (runs[k].size() > to - from)
            return false;
        starts.push_back(from + (leadingBlanks_ ? to - from - runs[k].size() : 0));
        f.out.replace(starts.back(), runs[k].size(), runs[k]);
    }
    // Before the first digit is the start; between two runs, the next group's start; after the
    // last, the end.
    std::size_t run = 0;
    std::size_t inRun = 0;
    for (std::size_t i = 0; i < f.text.size(); ++i) {
        if (!isDigit(f.text[i])) {
            f.where[i] = run == 0 ? 0 : run < runs.size() ? groups[run].first : length();
            continue;
        }
        f.where[i] = starts[run] + ++inRun;
        if (inRun == runs[run].size()) {
            ++run;
            inRun = 0;
        }
    }
    f.read = f.text.size();
    return true;
}

// The order matters: ".30" keeps its empty first group through mapGroups, whereas placeRuns would
// refuse it for having one run for two groups.
std::optional<MaskRules::Fitting> MaskRules::fit(std::string_view text) const
{
    Fitting f { text, {}, {}, 0 };
    if (fits(text)) {
        f.out = std::string(text);
        for (std::size_t i = 1; i <= text.size(); ++i)
            f.where.push_back(i);
        return f;
    }
    if (mapGroups(f))
        return f;
    // A failed mapGroups may have filled part of the fitting, so the next attempt starts afresh.
    f = { text, {}, {}, 0 };
    if (placeRuns(f))
        return f;
    return std::nullopt;
}

std::string MaskRules::aligned(std::string_view text) const
{
    Fitting f { text, {}, {}, 0 };
    // placeRuns is left out on purpose of the result: "9h30" comes back unchanged here, though
    // placed() would make it " 9.30".
    if (!fits(text) && mapGroups(f))
        return std::move(f.out);
    return std::string(text);
}

std::optional<MaskRules::State> MaskRules::placedState(const State& s) const
{
    std::optional<Fitting> f = fit(s.text);
    if (!f)
        return std::nullopt;
    // A successful fit has one where entry for each character of the text, so the index is in
    // range. With "9.30" and the cursor at 1, the new cursor is 2; one at or beyond the end goes
    // to the mask's end.
    const std::size_t cursor = s.cursor == 0 ? 0 : s.cursor >= s.text.size() ? length() : f->where[s.cursor - 1];
    return State { std::move(f->out), cursor };
}

std::optional<std::string> MaskRules::placed(std::string_view text) const
{
    std::optional<Fitting> f = fit(text);
    if (!f)
        return std::nullopt;
    return std::move(f->out);
}

std::size_t MaskRules::placedPosition(std::string_view text, std::size_t pos) const
{
    if (pos == 0)
        return 0;
    if (pos >= text.size())
        return length();
    const std::optional<Fitting> f = fit(text);
    return f ? f->where[pos - 1] : length();
}

} // namespace vigla
