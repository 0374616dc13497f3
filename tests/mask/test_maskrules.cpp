// The mask rules on their own: tables of keys, pastes and texts for the time and date masks,
// and a randomised run that no sequence of edits can break the pattern.
#include "mask/MaskRules.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using vigla::MaskRules;

namespace {

// The mask's ':' stands for the time separator handed in, here '.', so the empty field reads "  .
// ": positions 0, 1, 3 and 4 take digits and position 2 is fixed. Being local and static, the
// rules are built at the first call, and the address kept in T stays good for the whole run.
const MaskRules& timeRules()
{
    static const MaskRules rules("!90:00;1;_", '/', '.');
    return rules;
}

// Day and month are '9' positions, which may stay blank, and the year's two are '0' positions,
// which may not. Eight characters in all, with the fixed ones at 2 and 5.
const MaskRules& dateRules()
{
    static const MaskRules rules("!99/99/00;1;_", '/', '.');
    return rules;
}

// A text that keeps the mask's length and literals and holds only digits or blanks elsewhere.
::testing::AssertionResult keepsPattern(const MaskRules& rules, const std::string& text)
{
    // The empty text serves as the model: it gives the length and, at the positions that take no
    // digit, the very character that must stand there.
    const std::string empty = rules.emptyText();
    if (text.size() != empty.size())
        return ::testing::AssertionFailure() << '"' << text << "\" has length " << text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A blank passes at a required position as well: a half-filled field still keeps the
        // pattern, and whether it is filled enough is isComplete's question.
        const bool ok
            = rules.isDigitPosition(i) ? (text[i] == ' ' || (text[i] >= '0' && text[i] <= '9')) : text[i] == empty[i];
        if (!ok)
            return ::testing::AssertionFailure() << '"' << text << "\" is wrong at " << i;
    }
    return ::testing::AssertionSuccess();
}

// Macros, so that they join neighbouring literals in the tables. Each escape ends with its own
// literal: written in one piece, "\x7f7" would be read as a single hexadecimal escape, while DEL
// "7" gives the two keys meant.
#define BS "\b"
#define DEL "\x7f"

// One run of keys on one field. As accepted has a mark for each key, a row tells which key is
// refused and not merely that one was: "9." with "+-" takes the digit and turns down the
// separator, which comes while position 1 still waits for a digit.
struct KeyCase
{
    const char* name;
    const MaskRules* rules;
    std::string start;
    // Counted between characters of start, which may be longer than the mask: 14 is the end of
    // "ore 9:30 circa".
    std::size_t cursor;
    std::string keys; // characters typed, BS for Backspace, DEL for Delete
    std::string accepted; // '+' or '-' for each key
    std::string text;
    // Counted in the final text. For a stored text put into the mask by an accepted key this is
    // another scale than cursor: "1:30" has its end at 4, and " 1.35" at 5.
    std::size_t cursorAfter;
};

// These two must stay above the tables that copy them: objects at this level are initialised in
// the order they are written, and a row built earlier would hold a null pointer.
const MaskRules* const T = &timeRules();
const MaskRules* const D = &dateRules();

// After a digit the cursor stops before a separator, not behind it. From "  .  " at 0, "09" leaves
// it at 2; a '3' then goes to position 3 and the cursor to 4, while a typed '.' just moves it to
// 3. Backspace skips the separator the other way: from 3 in "12.45" it blanks the '2' and stops at
// 1. For a stored text the first accepted key also places it: "1:30" at 4 becomes " 1.30" at 5,
// Backspace makes " 1.3 " at 4, and '5' gives " 1.35".
const std::vector<KeyCase> kKeyCases = {
    { "digits fill the time", T, "  .  ", 0, "0930", "++++", "09.30", 5 },
    { "first digit left blank", T, "  .  ", 1, "930", "+++", " 9.30", 5 },
    { "typed separator steps over it", T, "  .  ", 0, "09.30", "+++++", "09.30", 5 },
    { "overwrite at the cursor", T, "12.45", 0, "3", "+", "32.45", 1 },
    { "on the separator writes the next digit", T, "12.45", 2, "3", "+", "12.35", 4 },
    { "separator on a digit position refused", T, "  .  ", 0, "9.", "+-", "9 .  ", 1 },
    { "letters, blanks and blank chars refused", T, "  .  ", 0, "a1 2_z", "-+-+--", "12.  ", 2 },
    { "other separators refused", T, "  .  ", 2, ":/", "--", "  .  ", 2 },
    { "typing at the end refused", T, "12.45", 5, "6", "-", "12.45", 5 },
    { "digits past the end refused", T, "  .  ", 0, "123456", "++++--", "12.34", 5 },
    { "backspace walks back over the separator", T, "12.45", 5, BS BS BS BS BS, "++++-", "  .  ", 0 },
    { "backspace from just after the separator", T, "12.45", 3, BS, "+", "1 .45", 1 },
    { "backspace on the separator", T, "12.45", 2, BS "7", "++", "17.45", 2 },
    { "delete at the cursor keeps the cursor", T, "12.45", 0, DEL DEL, "++", " 2.45", 0 },
    { "delete on the separator blanks the next digit", T, "12.45", 2, DEL, "+", "12. 5", 3 },
    { "delete at the end refused", T, "12.45", 5, DEL, "-", "12.45", 5 },
    { "delete then retype", T, "12.45", 1, DEL "7", "++", "17.45", 2 },
    { "date digits", D, "  /  /  ", 0, "241224", "++++++", "24/12/24", 8 },
    { "date with separators typed", D, "  /  /  ", 0, "24/12/24", "++++++++", "24/12/24", 8 },
    { "date day left blank", D, "  /  /  ", 1, "1/01/24", "+++++++", " 1/01/24", 8 },
    { "date separator typed early refused", D, "  /  /  ", 0, "1/", "+-", "1 /  /  ", 1 },
    { "date backspace over both separators", D, "24/12/24", 6, BS BS BS, "+++", "2 /  /24", 1 },
    { "a stored text is placed by the first edit", T, "9.30", 0, "1", "+", "19.30", 1 },
    { "a refused key leaves a stored text alone", T, "abc", 0, "x" BS, "--", "abc", 0 },
    // Another writer's forms: End, Backspace and a digit change the last digit, nothing else.
    { "stored 1 colon 30 edited at its end", T, "1:30", 4, BS "5", "++", " 1.35", 5 },
    { "stored 9 colon 30 edited at its end", T, "9:30", 4, BS "5", "++", " 9.35", 5 },
    { "stored 9 h 30 edited at its end", T, "9h30", 4, BS "5", "++", " 9.35", 5 },
    { "stored 9.30 edited at its end", T, "9.30", 4, BS "5", "++", " 9.35", 5 },
    { "stored one-digit groups edited", T, "1:3", 3, BS "5", "++", " 1. 5", 5 },
    { "stored time with words around it", T, "ore 9:30 circa", 14, BS "5", "++", " 9.35", 5 },
    { "stored time with an accented letter", T,
        "9\xe8"
        "30",
        4, BS "5", "++", " 9.35", 5 },
    { "stored lone separator is the empty field", T, ".", 0, "0930", "++++", "09.30", 5 },
    { "stored date with dots edited at its end", D, "5.12.95", 7, BS "6", "++", " 5/12/96", 8 },
    { "stored date with dashes edited at its end", D, "5-12-95", 7, BS "6", "++", " 5/12/96", 8 },
    { "stored date typed over at its start", D, "5-12-95", 0, "0", "+", "05/12/95", 1 },
    { "stored date after an accented letter", D,
        "\xe9"
        "1/02/27",
        0, DEL, "+", " 1/02/27", 0 },
    { "stored date, a digit after the accent", D,
        "\xe9"
        "1/02/27",
        1, "3", "+", "31/02/27", 1 },
    // Digits that fill no group one for one are not moved into others: every edit is refused.
    { "stored time without a separator", T, "930", 3, BS "5", "--", "930", 3 },
    { "stored time too long", T, "123456789012", 12, BS, "-", "123456789012", 12 },
    { "stored time with seconds", T, "9.30.00", 7, BS, "-", "9.30.00", 7 },
    { "stored hours of three digits", T, "123.30", 0, "1", "-", "123.30", 0 },
    { "stored four-digit year", D, "24/12/2024", 10, BS, "-", "24/12/2024", 10 },
    { "stored day and month only", D, "5/12", 4, "9", "-", "5/12", 4 },
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside KeyCase.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

// Empty because a row brings all its test needs: the parameter gives the start, and the state is
// built afresh from it.
class Keys : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(Keys, Sequence)
{
    // The state carries over from key to key, so a row checks a sequence and not separate edits; a
    // wrong cursor after one key shows in where the next one writes.
    const KeyCase& c = GetParam();
    MaskRules::State s { c.start, c.cursor };
    std::string accepted;
    for (char key : c.keys) {
        // A copy taken before the key, since the edit works on the state in place and a refusal
        // must leave both its text and its cursor as they were.
        const MaskRules::State before = s;
        // The two control characters choose the method; anything else is typed. So a row can't use
        // them to try typeChar itself.
        const bool ok = key == '\b' ? c.rules->backspace(s)
            : key == '\x7f'         ? c.rules->deleteForward(s)
                                    : c.rules->typeChar(s, key);
        accepted += ok ? '+' : '-';
        if (ok) {
            // Checked after each accepted key, so that a pattern broken midway and mended by a
            // later key is still caught. Expected rather than asserted, to let the marks run to
            // the end of the sequence.
            EXPECT_TRUE(keepsPattern(*c.rules, s.text));
        } else {
            EXPECT_EQ(s.text, before.text) << "a refused key changed the text";
            EXPECT_EQ(s.cursor, before.cursor) << "a refused key moved the cursor";
        }
    }
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.cursor, c.cursorAfter);
}

// The row's name becomes part of the test's name, where GoogleTest takes letters, digits and
// underscores and wants no two alike. Names that differ in punctuation alone would collide: that
// is why the rows say "1 colon 30" and "9 h 30" in words.
INSTANTIATE_TEST_SUITE_P(MaskRules, Keys, ::testing::ValuesIn(kKeyCases), [](const auto& info) {
    std::string name;
    // The cast matters for characters above 127: where char is signed they are negative, and
    // isalnum is undefined for such values.
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// The range is half open and is cut at the text's end: [4, 99) on "12.45" blanks the last digit
// alone, while [5, 9) has nothing left in it and is refused. In [1, 4) the separator at 2 lies
// inside the range and stays, giving "1 . 5".
TEST(MaskRules, EraseRange)
{
    struct Case
    {
        std::size_t from, to;
        bool ok;
        std::string text;
        std::size_t cursor;
    };
    const Case cases[] = {
        { 0, 5, true, "  .  ", 0 },
        { 1, 4, true, "1 . 5", 1 },
        { 2, 3, true, "12.45", 2 }, // only the separator: nothing to blank, but the selection goes
        { 4, 99, true, "12.4 ", 4 },
        { 3, 3, false, "12.45", 1 },
        { 5, 9, false, "12.45", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "[" << c.from << ", " << c.to << ")");
        // The cursor starts at 1, a value that tells the outcomes apart in the refused rows: there
        // it must still be 1, not the range's start.
        MaskRules::State s { "12.45", 1 };
        EXPECT_EQ(timeRules().eraseRange(s, c.from, c.to), c.ok);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.cursor, c.cursor);
    }
}

TEST(MaskRules, Paste)
{
    struct Case
    {
        const MaskRules* rules;
        std::string start;
        std::size_t cursor;
        std::string clip;
        bool ok;
        std::string text;
        std::size_t cursorAfter;
    };
    // A clip goes in either as typed keys or as the field's whole text. "9.30" at 0 fails as
    // typing would, since the '.' meets position 1, which wants a digit; " 9.30" has the field's
    // full form, so its blank is taken although the blank key is refused. A line break at the end
    // is dropped first, and if nothing else is left the paste is refused.
    const Case cases[] = {
        { T, "  .  ", 0, "09.30", true, "09.30", 5 },
        { T, "  .  ", 0, "0930", true, "09.30", 5 },
        { T, "  .  ", 3, "30", true, "  .30", 5 },
        { T, "12.45", 2, ".3", true, "12.35", 4 },
        { T, "  .  ", 0, "09.30\n", true, "09.30", 5 },
        { T, "  .  ", 0, "09.30\r\n", true, "09.30", 5 },
        { T, "12.45", 0, " 9.30", true, " 9.30", 5 }, // the field's own text
        { T, "12.45", 0, "_9.3_", true, " 9.3 ", 5 }, // as shown while editing
        { T, "abc", 0, "1230", true, "12.30", 5 },
        { D, "  /  /  ", 0, "24/12/24", true, "24/12/24", 8 },
        // all or nothing: the digits before the fault are not kept
        { T, "  .  ", 0, "1a", false, "  .  ", 0 },
        { T, "  .  ", 0, "9.30", false, "  .  ", 0 },
        { T, "  .  ", 0, "09:30", false, "  .  ", 0 },
        { T, "  .  ", 0, "093012", false, "  .  ", 0 },
        { T, "  .  ", 0, " 09.30", false, "  .  ", 0 },
        { T, "12.45", 0, "", false, "12.45", 0 },
        { T, "12.45", 0, "\n", false, "12.45", 0 },
        { D, "  /  /  ", 0, "24-12-24", false, "  /  /  ", 0 },
        { D, "  /  /  ", 0, "24/12/2024", false, "  /  /  ", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.clip << "\" into \"" << c.start << "\" at " << c.cursor);
        MaskRules::State s { c.start, c.cursor };
        EXPECT_EQ(c.rules->paste(s, c.clip), c.ok);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.cursor, c.cursorAfter);
    }
}

// Complete means that the text fits the mask and its required positions hold digits, not that it
// names a real time or date: "  /  /24" passes with no day or month. "09:30" fails on its
// separator alone, as this field's is '.'.
TEST(MaskRules, IsComplete)
{
    struct Case
    {
        const MaskRules* rules;
        std::string text;
        bool complete;
    };
    const Case cases[] = {
        { T, "09.30", true },
        { T, " 9.30", true }, // the first digit is optional
        { T, "0 .30", false },
        { T, "09. 0", false },
        { T, "09.3 ", false },
        { T, "  .  ", false },
        { T, "09.30 ", false },
        { T, "09:30", false },
        { T, "abc", false },
        { T, "", false },
        { D, "  /  /24", true },
        { D, "24/12/ 4", false },
        { D, "24/12/2 ", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE('"' + c.text + '"');
        EXPECT_EQ(c.rules->isComplete(c.text), c.complete);
    }
}

TEST(MaskRules, MaskParsing)
{
    struct Case
    {
        // The second part after the pattern is the one that throws when it is "0" (last check
        // below); the third gives the character shown for a blank, '_' when the part is left out.
        std::string mask;
        char date, time;
        std::string empty;
        std::string positions; // 'o' optional digit, 'r' required digit, '-' literal
        char blank;
    };
    // '/' and ':' in the mask are replaced by the separators of the row, while '-' stands for
    // itself. The doubled backslash is one in the mask: it makes the '9' after it a fixed
    // character, so "\900" is a literal 9 and two required digits, with the empty text "9  ".
    const Case cases[] = {
        { "!90:00;1;_", '/', '.', "  .  ", "or-rr", '_' },
        { "!99/99/00;1;_", '/', '.', "  /  /  ", "oo-oo-rr", '_' },
        { "!90:00;1;_", '-', ':', "  :  ", "or-rr", '_' },
        { "90:00", '/', '.', "  .  ", "or-rr", '_' },
        { "00-00;1;*", '/', '.', "  -  ", "rr-rr", '*' },
        { "\\900;1;_", '/', '.', "9  ", "-rr", '_' },
        { "", '/', '.', "", "", '_' },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        const MaskRules rules(c.mask, c.date, c.time);
        EXPECT_EQ(rules.length(), c.empty.size());
        EXPECT_EQ(rules.emptyText(), c.empty);
        EXPECT_EQ(rules.blankChar(), c.blank);
        std::string positions;
        // Required is asked first because a required position is a digit position too; the other
        // way round it would be marked 'o'.
        for (std::size_t i = 0; i < rules.length(); ++i)
            positions += rules.isRequired(i) ? 'r' : rules.isDigitPosition(i) ? 'o' : '-';
        EXPECT_EQ(positions, c.positions);
        // One past the last position is a legal question with the answer no: it is where the
        // cursor stands at the end of a full field.
        EXPECT_FALSE(rules.isDigitPosition(rules.length()));
    }
    EXPECT_THROW(MaskRules("!90:00;0;_", '/', '.'), std::invalid_argument);
}

// Blanks at digit positions are shown as the mask's blank character and fixed characters stay as
// they are. This is for the eye alone: the stored text keeps its blanks, so " 9.3 " is shown as
// "_9.3_".
TEST(MaskRules, DisplayText)
{
    EXPECT_EQ(timeRules().displayText("  .  "), "__.__");
    EXPECT_EQ(timeRules().displayText(" 9.3 "), "_9.3_");
    EXPECT_EQ(dateRules().displayText("  /12/24"), "__/12/24");
    EXPECT_EQ(MaskRules("00-00;1;*", '/', '.').displayText("1 - 2"), "1*-*2");
    // a stored text that does not fit is shown as it is
    EXPECT_EQ(timeRules().displayText("9 30"), "9 30");
    EXPECT_EQ(timeRules().displayText(""), "");
}

TEST(MaskRules, Placed)
{
    struct Case
    {
        const MaskRules* rules;
        std::string text;
        // Empty when the digits can't be shared out among the mask's groups, which is not the same
        // as having none: "abc" has no digit to lose and gives the empty field.
        std::optional<std::string> placed;
    };
    static const MaskRules leftAligned("90:00;1;_", '/', '.');
    // The runs of digits are matched with the mask's groups one for one, whatever stands between
    // or around them. "9h30" has the runs 9 and 30 for two groups and becomes " 9.30"; "930" is
    // one run for two groups, "1 2.30" is three, and neither is placed. A group that is short is
    // padded on the left under '!', on the right without it.
    const Case cases[] = {
        { T, "", "  .  " },
        { T, "abc", "  .  " },
        { T, ".", "  .  " }, // the untouched field with its blanks trimmed
        { T, "09.30", "09.30" },
        { T, "9 .30", "9 .30" }, // fits already: left as it is
        { T, "9.30", " 9.30" }, // short groups go to the right, as '!' says
        { T, "9.3", " 9. 3" },
        { T, "9.3 ", " 9.3 " }, // the mask's separator: the group keeps its blank
        { T, "12:30", "12.30" },
        { T, "1:30", " 1.30" },
        { T, "9h30", " 9.30" },
        { T, "9.30 Uhr", " 9.30" },
        { T, "9 30", " 9.30" },
        { T, "930", std::nullopt },
        { T, "123456789012", std::nullopt },
        { T, "9.30.00", std::nullopt },
        { T, "1 2.30", std::nullopt },
        { &leftAligned, "9.30", "9 .30" },
        { &leftAligned, "1:30", "1 .30" },
        { D, "1/2/24", " 1/ 2/24" },
        { D, "5.12.95", " 5/12/95" },
        { D, "5-12-95", " 5/12/95" },
        { D,
            "\xe9"
            "1/02/27",
            " 1/02/27" },
        { D, "  /  /  ", "  /  /  " },
        { D, "24/12/2024", std::nullopt },
        { D, "5/12", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE('"' + c.text + '"');
        const std::optional<std::string> placed = c.rules->placed(c.text);
        EXPECT_EQ(placed, c.placed);
        if (placed) {
            // Held against the mask itself as well, so a mistyped expectation in the table can't
            // approve a text that breaks the pattern.
            EXPECT_TRUE(keepsPattern(*c.rules, *placed));
        }
    }
}

// Only the field's own form, its blanks lost, is aligned; another writer's is left to the first edit.
TEST(MaskRules, Aligned)
{
    // Stricter than placed, which turns "1:30" into " 1.30": here a text with another separator,
    // or with words around it, comes back unchanged. The window relies on this when it fills its
    // fields from the settings file.
    const std::pair<std::string, std::string> time[] = {
        { "9.30", " 9.30" },
        { ".", "  .  " },
        { "9.3 ", " 9.3 " },
        { "09.30", "09.30" },
        { "9 .30", "9 .30" },
        { "1:30", "1:30" },
        { "abc", "abc" },
        { "930", "930" },
        { "9.30 Uhr", "9.30 Uhr" },
    };
    for (const auto& [text, aligned] : time)
        EXPECT_EQ(timeRules().aligned(text), aligned) << '"' << text << '"';
    EXPECT_EQ(dateRules().aligned("1/01/96"), " 1/01/96");
    // With all three groups empty the separators alone are enough to recognise the form, and the
    // six digit positions come back as blanks.
    EXPECT_EQ(dateRules().aligned("//"), "  /  /  ");
    EXPECT_EQ(dateRules().aligned("5-12-95"), "5-12-95");
}

// A position in a stored text that does not fit (a cursor, a selection's end) lands where its
// characters went: just past the character before it, the end at the mask's end.
TEST(MaskRules, PlacedPosition)
{
    struct Case
    {
        const MaskRules* rules;
        std::string text;
        // The index is the position in text, the value where it lands. "9.3" is placed as " 9. 3":
        // the start stays 0, just past the '9' is 2, past the '.' is 3, and the end is 5.
        std::vector<std::size_t> positions; // of 0, 1, ... text.size()
    };
    static const MaskRules leftAligned("90:00;1;_", '/', '.');
    // Characters that are dropped have no place of their own. In "ab9h30cd" the positions up to
    // the '9' all give 0, and those after the last digit give 5, the mask's end.
    const Case cases[] = {
        { T, "09.30", { 0, 1, 2, 3, 4, 5 } },
        { T, "9.3", { 0, 2, 3, 5 } },
        { T, "12:30", { 0, 1, 2, 3, 4, 5 } },
        { T, "1:30", { 0, 2, 3, 4, 5 } },
        { T, "ab9h30cd", { 0, 0, 0, 2, 3, 4, 5, 5, 5 } },
        { T, "", { 0 } },
        { &leftAligned, "9.30", { 0, 1, 3, 4, 5 } },
        { D, "1/2/24", { 0, 2, 3, 5, 6, 7, 8 } },
        { D, "5-12-95", { 0, 2, 3, 4, 5, 6, 7, 8 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE('"' + c.text + '"');
        for (std::size_t pos = 0; pos < c.positions.size(); ++pos)
            EXPECT_EQ(c.rules->placedPosition(c.text, pos), c.positions[pos]) << "at " << pos;
        // A position beyond the text is taken as its end and gives the mask's length, not an
        // error.
        EXPECT_EQ(c.rules->placedPosition(c.text, c.text.size() + 3), c.rules->length());
    }
}

// The selection is of the text as it is; erasing it erases those characters, and only those.
TEST(MaskRules, EraseRangeOfAStoredText)
{
    struct Case
    {
        std::string text;
        std::size_t from, to;
        bool ok;
        std::string erased;
        std::size_t cursor;
    };
    // Both ends are carried over to the placed text before anything is blanked. "9.5" becomes " 9.
    // 5", so [2, 3) turns into [3, 5): the 5 goes and the cursor lands on 3. "123456" has no
    // placed form to carry a part of the range to, hence all or nothing.
    const Case cases[] = {
        { "9.5", 0, 3, true, "  .  ", 0 },
        { "9.5", 2, 3, true, " 9.  ", 3 },
        { "9.5", 0, 1, true, "  . 5", 0 },
        { "9.5", 1, 3, true, " 9.  ", 2 },
        { "abc", 0, 3, true, "  .  ", 0 },
        // A text that cannot be placed goes only whole.
        { "123456", 0, 6, true, "  .  ", 0 },
        { "123456", 0, 9, true, "  .  ", 0 },
        { "123456", 0, 5, false, "123456", 5 },
        { "123456", 1, 6, false, "123456", 6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.text << "\" [" << c.from << ", " << c.to << ")");
        // The cursor starts at the range's end, as after selecting forwards. A refused row must
        // keep it there, and an accepted one must bring it back to the start.
        MaskRules::State s { c.text, c.to };
        EXPECT_EQ(timeRules().eraseRange(s, c.from, c.to), c.ok);
        EXPECT_EQ(s.text, c.erased);
        EXPECT_EQ(s.cursor, c.cursor);
    }
}

// Whatever the starting text and cursor, an accepted edit leaves a text of the pattern and a refused
// one leaves the state as it was; a paste of digits does what typing them would.
TEST(MaskRules, RandomEditsKeepThePattern)
{
    // A fixed seed makes a failure come back on the next run with the same library.
    std::mt19937 random(20240611);
    // The ten digits must come first: the paste below picks from indexes 0 to 9 when it wants a
    // digit.
    const std::string alphabet = "0123456789 ._/:a\n";
    // Both ends count, so pick(3) gives 0 to 3 and an index needs size() - 1.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(random); };
    auto randomText = [&](const MaskRules& rules) {
        // One text in four is junk of up to 12 characters, the rest fit the mask with about a
        // third of their digits blank, so both placed and unplaced starts occur.
        if (pick(3) == 0) {
            std::string junk;
            for (std::size_t n = pick(12); n > 0; --n)
                junk += alphabet[pick(alphabet.size() - 1)];
            return junk;
        }
        std::string text = rules.emptyText();
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (rules.isDigitPosition(i) && pick(2) != 0)
                text[i] = static_cast<char>('0' + pick(9));
        }
        return text;
    };
    for (const MaskRules* rules : { T, D }) {
        MaskRules::State s { randomText(*rules), 0 };
        for (int step = 0; step < 20000; ++step) {
            // A fresh start about once in 51 steps; between them the edits pile up on one state.
            // The cursor's range comes from the old text, still in place while the new state is
            // built, so it may lie past the end of the new one.
            if (pick(50) == 0)
                s = { randomText(*rules), pick(s.text.size() + 2) };
            const MaskRules::State before = s;
            bool ok = false;
            std::string what;
            switch (pick(4)) {
            case 0: {
                const char c = alphabet[pick(alphabet.size() - 1)];
                what = std::string("type ") + c;
                ok = rules->typeChar(s, c);
                break;
            }
            case 1:
                what = "backspace";
                ok = rules->backspace(s);
                break;
            case 2:
                what = "delete";
                ok = rules->deleteForward(s);
                break;
            case 3: {
                // The start may be one past the mask's end and the length may be 0, so empty and
                // outlying ranges are tried too.
                const std::size_t from = pick(rules->length() + 1);
                what = "erase";
                ok = rules->eraseRange(s, from, from + pick(rules->length()));
                break;
            }
            case 4: {
                std::string clip;
                for (std::size_t n = pick(6); n > 0; --n)
                    clip += alphabet[pick(pick(1) == 0 ? 9 : alphabet.size() - 1)];
                what = "paste \"" + clip + '"';
                ok = rules->paste(s, clip);
                // Digits alone are replayed key by key from the state before the paste, and both
                // ways must agree in text and cursor. Clips with other characters are left out, as
                // a whole field text may hold blanks that typing refuses.
                if (ok && clip.find_first_not_of("0123456789") == std::string::npos) {
                    MaskRules::State typed = before;
                    for (char c : clip)
                        ASSERT_TRUE(rules->typeChar(typed, c)) << what;
                    EXPECT_EQ(typed.text, s.text) << what;
                    EXPECT_EQ(typed.cursor, s.cursor) << what;
                }
                break;
            }
            }
            // Set after the switch, when what is known; the checks inside the paste case therefore
            // add it to their messages themselves.
            SCOPED_TRACE(what + " on \"" + before.text + "\" at " + std::to_string(before.cursor));
            if (ok) {
                ASSERT_TRUE(keepsPattern(*rules, s.text));
                ASSERT_LE(s.cursor, rules->length());
                // An edited text already fits, so placing it again must change nothing; otherwise
                // the next key would shift digits the user had put in place.
                ASSERT_EQ(rules->placed(s.text), s.text);
            } else {
                // Asserted, because the next steps build on this state and would bury the first
                // fault under others.
                ASSERT_EQ(s.text, before.text);
                ASSERT_EQ(s.cursor, before.cursor);
            }
            // Tried on the text before the edit, whether or not the edit was accepted; a text that
            // can't be placed is no failure here.
            if (const auto placed = rules->placed(before.text)) {
                ASSERT_TRUE(keepsPattern(*rules, *placed));
            }
        }
    }
}

} // namespace
