#include "FixedClock.h"
#include "KeyOf.h"
#include "reminder/Key.h"

#include <gtest/gtest.h>

using namespace vigla;

namespace {

const Regional R = Regional::program();

TEST(DataOra, BuildsTheKeyFromDateAndTime)
{
    fake::FixedClock fc;
    fc.set(1995, 6, 1);
    struct Row
    {
        const char *date, *time, *key;
    } rows[] = {
        // Canonical texts give the positional key.
        { "05/12/95", "09.30", "951205 09.30" },
        { "5/12/95", "9.30.00", "951205 09.30.00" },
        { "05/12/95", "23.59.59", "951205 23.59.59" },
        // Texts the fields produce with blanks or one digit give the key of the moment they name.
        { "05/12/95", " 9.30", "951205 09.30" },
        { "05/12/95", "9.30", "951205 09.30" },
        { " 5/12/95", "09.30", "951205 09.30" },
        { "05/12/1995", "9.30 PM", "951205 21.30" },
        { "05/12", "09.30", "951205 09.30" },
        // A part that does not parse is cut by position; such a key is never armed.
        { "  /  /  ", "  .  ", "         .  " },
        { "05/12/95", "25.00", "951205 25.00" },
        { "31/02/95", "09.30", "950231 09.30" },
        { "abc", "x", "ab x" },
        { "1234567", "09.30", "673401 09.30" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(keyOf(row.date, row.time, R, fc.clock()), row.key) << row.date << " + " << row.time;
}

// Any due key that parses sorts like its moment against every present key.
TEST(DataOra, NormalizedKeysSortLikeTheirMoments)
{
    fake::FixedClock fc;
    const Text due930 = keyOf("05/12/95", " 9.30", R, fc.clock());
    fc.set(1995, 12, 5, 9, 29, 59);
    EXPECT_LT(presentKey(R, fc.clock()), due930);
    fc.set(1995, 12, 5, 9, 30, 0);
    EXPECT_GE(presentKey(R, fc.clock()), due930);
    fc.set(1995, 12, 5, 10, 0, 0);
    EXPECT_GT(presentKey(R, fc.clock()), keyOf("05/12/95", "9.30", R, fc.clock()));
    EXPECT_LT(presentKey(R, fc.clock()), keyOf("05/12/95", "10.01", R, fc.clock()));
}

TEST(Test, DueAtTheFirstCheckAtOrAfterTheStartOfTheMinute)
{
    fake::FixedClock fc;
    ReminderState state;
    state.Armed = true;
    state.DueKey = keyOf("05/12/95", "09.30", R, fc.clock());
    struct Row
    {
        int y, mo, d, h, mi, s, ms;
        bool due;
    } rows[] = {
        { 1995, 12, 5, 9, 29, 59, 990, false },
        { 1995, 12, 5, 9, 30, 0, 0, true },
        { 1995, 12, 5, 9, 30, 0, 10, true },
        { 1995, 12, 5, 23, 0, 0, 0, true },
        { 1995, 12, 6, 0, 0, 0, 0, true },
        { 1995, 12, 4, 23, 59, 59, 0, false },
        { 1995, 11, 30, 10, 0, 0, 0, false },
        { 1994, 12, 31, 23, 59, 59, 0, false },
    };
    for (const Row& row : rows) {
        fc.set(row.y, row.mo, row.d, row.h, row.mi, row.s, row.ms);
        EXPECT_EQ(vigla::Test(state, R, fc.clock()), row.due) << presentKey(R, fc.clock());
    }
}

TEST(Test, PresentKeyAroundMidnightComesFromOneReading)
{
    // A clock that moves past midnight between two readings.
    DateValue now = encodeDate(1995, 12, 5) + encodeTime(23, 59, 59, 990);
    const Clock ticking = [&] {
        const DateValue v = now;
        now += encodeTime(0, 0, 0, 20);
        return v;
    };
    EXPECT_EQ(presentKey(R, ticking), "951205 23.59.59");
    EXPECT_EQ(presentKey(R, ticking), "951206 00.00.00");

    fake::FixedClock fc;
    ReminderState state { true, keyOf("06/12/95", "00.00", R, fc.clock()) };
    fc.set(1995, 12, 5, 23, 59, 59, 999);
    EXPECT_FALSE(vigla::Test(state, R, fc.clock()));
    fc.set(1995, 12, 6);
    EXPECT_TRUE(vigla::Test(state, R, fc.clock()));
}

TEST(Test, OnlyTheTwoDigitYearIsInTheKey)
{
    fake::FixedClock fc;
    fc.set(1999, 12, 31, 12, 0);
    // A date written with year 00 sorts before every present key of the years 95 to 99.
    EXPECT_TRUE(vigla::Test({ true, keyOf("01/01/00", "09.00", R, fc.clock()) }, R, fc.clock()));
    // A later day of the same century is never reached by any time of an earlier day.
    fc.set(1995, 12, 5, 23, 59, 59);
    EXPECT_FALSE(vigla::Test({ true, keyOf("06/12/95", "00.00", R, fc.clock()) }, R, fc.clock()));
}

TEST(Test, ComparesByteValuesWithThePrefixSmaller)
{
    fake::FixedClock fc;
    fc.set(1995, 12, 5, 9, 30, 0);
    const Text present = presentKey(R, fc.clock());
    EXPECT_TRUE(vigla::Test({ true, present.substr(0, 10) }, R, fc.clock()));
    EXPECT_TRUE(vigla::Test({ true, present }, R, fc.clock()));
    EXPECT_FALSE(vigla::Test({ true, present + "0" }, R, fc.clock()));
    EXPECT_FALSE(vigla::Test({ true, "951205 \xE9" }, R, fc.clock())); // 0xE9 is above every digit
    EXPECT_TRUE(vigla::Test({ true, "" }, R, fc.clock()));
}

// The moment Ok arms, from the texts read once as Ok reads them.
DateValue armed(const Text& date, const Text& time, const Clock& clock)
{
    const DueTexts due { date, time, scanDate(date, R, clock), scanTime(time, R) };
    EXPECT_TRUE(due.scannedDate && due.scannedTime) << date << " " << time;
    return due.scannedDate && due.scannedTime ? dueMoment(due.scannedDate->fields, due.scannedTime->fields, clock)
                                              : -1.0;
}

TEST(DueMoment, TheKeysTwoDigitYearIsTakenInThePresentCentury)
{
    fake::FixedClock fc;
    fc.set(2031, 7, 19, 9, 12, 20);
    // The texts parse to 1931; the key, and so the firing, knows only "31".
    EXPECT_DOUBLE_EQ(armed("19/07/31", "09.00", fc.clock()), encodeDate(2031, 7, 19) + encodeTime(9, 0, 0));
    EXPECT_DOUBLE_EQ(armed("31/12/30", " 9.30", fc.clock()), encodeDate(2030, 12, 31) + encodeTime(9, 30, 0));
    fc.set(1999, 12, 31, 12, 0);
    EXPECT_DOUBLE_EQ(armed("01/01/99", "00.00", fc.clock()), encodeDate(1999, 1, 1));
    // Leap in 1904 and 2004 alike; 29/02/00 does not parse (1900 has none), so it is never armed.
    fc.set(2004, 3, 1);
    EXPECT_DOUBLE_EQ(armed("29/02/04", "12.00", fc.clock()), encodeDate(2004, 2, 29) + encodeTime(12, 0, 0));
    EXPECT_FALSE(scanDate("29/02/00", R, fc.clock()));
    // A year written whole that is leap where the present's century is not: the day as written.
    fc.set(1999, 3, 1);
    EXPECT_DOUBLE_EQ(armed("29/02/2000", "08.15", fc.clock()), encodeDate(2000, 2, 29) + encodeTime(8, 15, 0));
}

} // namespace
