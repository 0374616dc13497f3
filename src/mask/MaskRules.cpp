#include "mask/MaskRules.h"

#include <algorithm>
#include <stdexcept>

namespace vigla {

namespace {

constexpr char kRequired = '0';
constexpr char kOptional = '9';
constexpr char kLiteral = 'L';

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

MaskRules::MaskRules(std::string_view mask, char dateSeparator, char timeSeparator)
{
    std::size_t i = 0;
    for (; i < mask.size() && mask[i] != ';'; ++i) {
        char c = mask[i];
        if (c == '\\' && i + 1 < mask.size()) {
            kinds_ += kLiteral;
            literals_ += mask[++i];
        } else if (c == '!') {
            leadingBlanks_ = true;
        } else if (c == kRequired || c == kOptional) {
            kinds_ += c;
            literals_ += ' ';
        } else {
            kinds_ += kLiteral;
            literals_ += c == ':' ? timeSeparator : c == '/' ? dateSeparator : c;
        }
    }
    if (i >= mask.size())
        return;
    const std::string_view rest = mask.substr(i + 1);
    const std::size_t semicolon = rest.find(';');
    if (rest.substr(0, semicolon) == "0")
        throw std::invalid_argument("edit masks that leave the literals out of the text are not supported");
    if (semicolon != std::string_view::npos && semicolon + 1 < rest.size())
        blank_ = rest[semicolon + 1];
}

bool MaskRules::isDigitPosition(std::size_t pos) const
{
    return pos < length() && kinds_[pos] != kLiteral;
}

bool MaskRules::isRequired(std::size_t pos) const
{
    return pos < length() && kinds_[pos] == kRequired;
}

std::string MaskRules::emptyText() const
{
    return literals_;
}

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
    State t { fitted(s.text), std::min(s.cursor, length()) };
    if (t.cursor < length() && !isDigitPosition(t.cursor) && c == literals_[t.cursor]) {
        ++t.cursor;
        s = std::move(t);
        return true;
    }
    const bool blank = blankAllowed && (c == ' ' || c == blank_);
    if (!isDigit(c) && !blank)
        return false;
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
    State t { fitted(s.text), std::min(s.cursor, length()) };
    std::size_t p = t.cursor;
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
    State t { fitted(s.text), std::min(s.cursor, length()) };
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
    to = std::min(to, length());
    if (from >= to)
        return false;
    State t { fitted(s.text), from };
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

// Splits the text on the mask's literal runs; each piece must be digits or blanks and no longer
// than its group, which it then fills aligned as '!' says.
bool MaskRules::mapGroups(std::string_view text, std::string& out) const
{
    std::size_t j = 0;
    for (std::size_t i = 0; i < length();) {
        std::size_t k = i;
        const bool literal = !isDigitPosition(i);
        while (k < length() && isDigitPosition(k) != literal)
            ++k;
        if (literal) {
            const std::string_view run = std::string_view(literals_).substr(i, k - i);
            if (text.substr(j, run.size()) != run)
                return false;
            out += run;
            j += run.size();
        } else {
            std::size_t end = text.size();
            if (k < length()) {
                std::size_t runEnd = k;
                while (runEnd < length() && !isDigitPosition(runEnd))
                    ++runEnd;
                end = text.find(std::string_view(literals_).substr(k, runEnd - k), j);
                if (end == std::string_view::npos)
                    return false;
            }
            const std::string_view piece = text.substr(j, end - j);
            const std::size_t width = k - i;
            if (piece.size() > width
                || !std::all_of(piece.begin(), piece.end(), [](char c) { return isDigit(c) || c == ' '; }))
                return false;
            const std::string pad(width - piece.size(), ' ');
            out += leadingBlanks_ ? pad + std::string(piece) : std::string(piece) + pad;
            j = end;
        }
        i = k;
    }
    return j == text.size();
}

std::string MaskRules::fitted(std::string_view text) const
{
    if (fits(text))
        return std::string(text);
    std::string out;
    if (mapGroups(text, out))
        return out;
    out = emptyText();
    std::size_t p = 0;
    for (char c : text) {
        if (!isDigit(c))
            continue;
        while (p < length() && !isDigitPosition(p))
            ++p;
        if (p >= length())
            break;
        out[p++] = c;
    }
    return out;
}

} // namespace vigla
