#pragma once
// The edit-mask rules of the time and date fields, kept apart from any widget so they can be
// tested and fuzzed on their own. Texts are byte strings; a blank stands for an empty position.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vigla {

class MaskRules
{
public:
    // mask: e.g. "!90:00;1;_". '0' a required digit, '9' an optional one, ':' and '/' the given
    // separators, '\' takes the next character literally, any other character stands for itself.
    // A '!' aligns a short group to the right when fitting a text (" 9.30", not "9 .30").
    // ";0" (literals left out of the text) is not supported: throws std::invalid_argument.
    MaskRules(std::string_view mask, char dateSeparator, char timeSeparator);

    std::size_t length() const { return kinds_.size(); }
    bool isDigitPosition(std::size_t pos) const;
    bool isRequired(std::size_t pos) const;
    char blankChar() const { return blank_; } // shown in empty positions while editing ('_')
    std::string emptyText() const; // "  .  " for "!90:00;1;_"

    struct State
    {
        std::string text; // always length() characters while edited through these rules
        std::size_t cursor = 0;
    };

    // Each returns false where the key is refused (the widget beeps); the state is then unchanged.
    // A state whose text does not fit the mask is first placed in it (placed()), its cursor and the
    // range erased moved along (placedPosition()); a text that cannot be placed refuses every edit
    // but erasing all of it.
    // A digit goes into the first digit position at or after the cursor, the cursor just past it;
    // the literal under the cursor, typed, steps over it.
    bool typeChar(State& s, char c) const;
    // Blanks the digit position before the cursor, skipping back over literals; the cursor goes there.
    bool backspace(State& s) const;
    // Blanks the first digit position at or after the cursor; the cursor goes there.
    bool deleteForward(State& s) const;
    // Blanks every digit position in [from, to); the cursor goes to from. Refused for an empty range.
    bool eraseRange(State& s, std::size_t from, std::size_t to) const;
    // Types the clipboard text in turn; all or nothing. A blank or the blank character leaves its
    // position empty (so a field's own text pastes back), a literal matching the one under the cursor
    // steps over it, a trailing line break is dropped; anything else, or running past the end,
    // refuses the whole paste.
    bool paste(State& s, std::string_view clip) const;

    // True when every required digit position holds a digit.
    bool isComplete(std::string_view text) const;
    // The text as shown while editing: empty digit positions as the blank character.
    // A text that does not fit is shown as it is.
    std::string displayText(std::string_view text) const;
    // The field's own form of a text whose blanks were lost ("9.30", "." for " 9.30", "  .  "): its
    // literals those of the mask, its groups aligned as '!' says. Any other text as it is.
    std::string aligned(std::string_view text) const;
    // A stored text (another writer's need not fit) in the mask's form for editing, its digits kept
    // in their groups: a text whose literals match the mask keeps its groups and their blanks;
    // otherwise any run of non-digits parts two groups ("1:30", "9h30", "5-12-95"), and what comes
    // before the first digit or after the last is dropped. Groups are aligned as '!' says. A text
    // without digits is the empty pattern. Nothing when the runs of digits are not one for each
    // group, each no longer than it: no digit is moved into another group.
    std::optional<std::string> placed(std::string_view text) const;
    // Where a position between two characters of a placeable text (a cursor, a selection's end) is
    // in placed(text): just past the character before it; the start stays the start, and the end of
    // a text with anything in it is the mask's end.
    std::size_t placedPosition(std::string_view text, std::size_t pos) const;

private:
    bool fits(std::string_view text) const;
    bool typeInto(State& s, char c, bool blankAllowed) const;
    // A text being placed: what is read of it, what is made, and where each character went.
    struct Fitting
    {
        std::string_view text;
        std::string out;
        std::vector<std::size_t> where; // for each character read, the position just past it in out
        std::size_t read = 0;
    };
    std::optional<Fitting> fit(std::string_view text) const;
    std::optional<State> placedState(const State& s) const;
    std::size_t runEnd(std::size_t pos) const; // the end of the run of one kind starting at pos
    bool matchLiterals(Fitting& f, std::size_t from, std::size_t to) const;
    bool fillGroup(Fitting& f, std::size_t from, std::size_t to) const;
    bool mapGroups(Fitting& f) const;
    bool placeRuns(Fitting& f) const;

    std::string kinds_; // one letter a position: '0' required digit, '9' optional digit, 'L' literal
    std::string literals_; // the literal of each position, a blank at digit positions
    bool leadingBlanks_ = false;
    char blank_ = '_';
};

} // namespace vigla
