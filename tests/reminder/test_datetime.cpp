/*
 * Checks the reading, writing and stepping of date and time texts, and the value behind them: a
 * count of days with the time of day as its fraction. The table-driven tests send each text
 * through both the scan function, which returns an empty result on bad input, and the parse
 * function, which throws ConvertError, so the two must agree. A Regional passed to each call
 * decides field order, separators and markers. Functions that need the present take a Clock, which
 * lets the tests fix or count its readings; one test at the end reads the real system clock.
 */
#include "FixedClock.h"
#include "reminder/DateTime.h"

#include <ctime>
#include <stdexcept>
#include <tuple>

#include <gtest/gtest.h>

using namespace vigla;

namespace {

// The separator differs from the slash in the format on purpose: "12-05-95" must read as 5
// December 1995, so the format gives the field order and dateSeparator the character.
Regional monthFirst()
{
    Regional r;
    r.shortDateFormat = "mm/dd/yy";
    r.dateSeparator = '-';
    return r;
}

// Differs from the program's settings in order, separators, hour width and markers: half past nine
// in the evening reads from "9:30 p.", and five past nine is written with a leading zero,
// "09:05:07".
Regional yearFirst()
{
    Regional r;
    r.shortDateFormat = "yyyy.mm.dd";
    r.dateSeparator = '.';
    r.timeSeparator = ':';
    r.longTimeFormat = "hh:nn:ss";
    r.amMarker = "m.";
    r.pmMarker = "p.";
    return r;
}

// Year 0 can mark a failing case because it lies outside the calendar, so no readable text expects
// it.
struct DateCase
{
    const char* name;
    Regional regional;
    const char* text;
    int year, month, day; // year 0: must fail
};

class ParseDate : public ::testing::TestWithParam<DateCase>
{
};

TEST_P(ParseDate, FollowsTheRules)
{
    const DateCase& c = GetParam();
    fake::FixedClock fc;
    // Supplies the year for texts of two numbers: "05/12" must become 5 December 2026.
    fc.set(2026, 6, 15, 10, 0);
    const auto scanned = scanDate(c.text, c.regional, fc.clock());
    if (c.year == 0) {
        EXPECT_FALSE(scanned.has_value());
        try {
            parseDate(c.text, c.regional, fc.clock());
            FAIL() << "parsed";
        } catch (const ConvertError& e) {
            // The message quotes the text exactly as given, blanks included, as the "  /  /  "
            // case shows.
            EXPECT_EQ(std::string(e.what()), "'" + std::string(c.text) + "' is not a valid date");
        }
        return;
    }
    ASSERT_TRUE(scanned.has_value());
    EXPECT_EQ(scanned->fields.year, c.year);
    EXPECT_EQ(scanned->fields.month, c.month);
    EXPECT_EQ(scanned->fields.day, c.day);
    const DateFields parsed = parseDate(c.text, c.regional, fc.clock()).fields;
    EXPECT_EQ(std::tie(parsed.year, parsed.month, parsed.day), std::tie(c.year, c.month, c.day));
}

const Regional P = Regional::program();

// Years are judged by value: below 100 they get 1900 added, so "0099" gives 1999 while "0100"
// stays 100. Hence "29/02/00" fails, 1900 being no leap year, and "29/02/2000" passes. A number
// takes at most four digits, so the last 0 of "19950" is left over as junk. Two numbers are day
// and month in the order of the format, but a second separator demands a third number. The case
// names become test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParseDate,
    ::testing::Values(DateCase { "plain", P, "05/12/95", 1995, 12, 5 },
        DateCase { "oneDigitDay", P, "5/12/95", 1995, 12, 5 }, DateCase { "blankLedDay", P, " 5/12/95", 1995, 12, 5 },
        DateCase { "blanksAround", P, "  05 / 12 / 95  ", 1995, 12, 5 },
        DateCase { "fourDigitYear", P, "05/12/1995", 1995, 12, 5 },
        DateCase { "yearZeroIs1900", P, "05/12/00", 1900, 12, 5 },
        DateCase { "leapDay1996", P, "29/02/96", 1996, 2, 29 }, DateCase { "noLeapIn1900", P, "29/02/00", 0, 0, 0 },
        DateCase { "leapDay2000Written", P, "29/02/2000", 2000, 2, 29 }, DateCase { "feb31", P, "31/02/95", 0, 0, 0 },
        DateCase { "month13", P, "01/13/95", 0, 0, 0 }, DateCase { "dayZero", P, "00/12/95", 0, 0, 0 },
        DateCase { "monthZero", P, "01/00/95", 0, 0, 0 }, DateCase { "day32", P, "32/01/95", 0, 0, 0 },
        DateCase { "day31OfAThirtyDayMonth", P, "31/04/95", 0, 0, 0 },
        DateCase { "leapDayOfANonLeapYear", P, "29/02/95", 0, 0, 0 },
        DateCase { "centuryNotLeap", P, "29/02/2100", 0, 0, 0 },
        DateCase { "fourHundredthYearLeap", P, "29/02/1600", 1600, 2, 29 },
        DateCase { "twoDigitYear99", P, "31/12/99", 1999, 12, 31 },
        DateCase { "pivotOnTheValueNotTheDigits", P, "01/01/0099", 1999, 1, 1 },
        DateCase { "year100IsNotPivoted", P, "01/01/0100", 100, 1, 1 },
        DateCase { "emptyField", P, "  /  /  ", 0, 0, 0 }, DateCase { "empty", P, "", 0, 0, 0 },
        DateCase { "twoNumbersTakeThisYear", P, "05/12", 2026, 12, 5 },
        DateCase { "trailingSeparator", P, "05/12/", 0, 0, 0 }, DateCase { "trailingJunk", P, "05/12/95x", 0, 0, 0 },
        DateCase { "leadingJunk", P, "x05/12/95", 0, 0, 0 },
        DateCase { "fourSignificantDigits", P, "0005/12/95", 1995, 12, 5 },
        DateCase { "fifthDigitIsJunk", P, "05/12/19950", 0, 0, 0 },
        DateCase { "wrongSeparator", P, "05.12.95", 0, 0, 0 },
        DateCase { "monthFirst", monthFirst(), "12-05-95", 1995, 12, 5 },
        DateCase { "monthFirstTwoNumbers", monthFirst(), "12-05", 2026, 12, 5 },
        DateCase { "yearFirst", yearFirst(), "1995.12.05", 1995, 12, 5 },
        DateCase { "yearFirstShortYear", yearFirst(), "95.12.05", 1995, 12, 5 },
        DateCase { "yearFirstTwoNumbersMonthThenDay", yearFirst(), "12.05", 2026, 12, 5 }),
    [](const auto& info) { return std::string(info.param.name); });

// The failure mark is -1 here, since hour 0 is a valid result: "12.15 AM" expects it.
struct TimeCase
{
    const char* name;
    Regional regional;
    const char* text;
    int hour, minute, second; // hour -1: must fail
};

class ParseTime : public ::testing::TestWithParam<TimeCase>
{
};

TEST_P(ParseTime, FollowsTheRules)
{
    const TimeCase& c = GetParam();
    if (c.hour < 0) {
        EXPECT_FALSE(scanTime(c.text, c.regional).has_value());
        try {
            parseTime(c.text, c.regional);
            FAIL() << "parsed";
        } catch (const ConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(c.text) + "' is not a valid time");
        }
        return;
    }
    const auto scanned = scanTime(c.text, c.regional);
    ASSERT_TRUE(scanned.has_value());
    EXPECT_EQ(scanned->fields.hour, c.hour);
    EXPECT_EQ(scanned->fields.minute, c.minute);
    EXPECT_EQ(scanned->fields.second, c.second);
    const TimeFields parsed = parseTime(c.text, c.regional).fields;
    EXPECT_EQ(std::tie(parsed.hour, parsed.minute, parsed.second), std::tie(c.hour, c.minute, c.second));
}

// Minutes are required; seconds may be missing and then count as 0. With a marker the hour must be
// 1 to 12: 12 AM becomes 0, 12 PM stays 12 and 9 PM becomes 21, while "13.00 PM" and "0.30 AM"
// fail. Without one the hour runs from 0 to 23. Regional markers add to the English ones and do
// not replace them.
INSTANTIATE_TEST_SUITE_P(Cases, ParseTime,
    ::testing::Values(TimeCase { "field", P, "09.30", 9, 30, 0 }, TimeCase { "oneDigitHour", P, "9.30", 9, 30, 0 },
        TimeCase { "blankForFirstDigit", P, " 9.30", 9, 30, 0 }, TimeCase { "withSeconds", P, "9.30.15", 9, 30, 15 },
        TimeCase { "lastMinute", P, "23.59", 23, 59, 0 }, TimeCase { "hour24", P, "24.00", -1, 0, 0 },
        TimeCase { "hours25", P, "25.00", -1, 0, 0 }, TimeCase { "minute60", P, "10.60", -1, 0, 0 },
        TimeCase { "second60", P, "10.00.60", -1, 0, 0 }, TimeCase { "emptyField", P, "  .  ", -1, 0, 0 },
        TimeCase { "noMinutes", P, "10.", -1, 0, 0 }, TimeCase { "colonIsNotOurSeparator", P, "10:30", -1, 0, 0 },
        TimeCase { "pm", P, "9.30 PM", 21, 30, 0 }, TimeCase { "pmLowerCase", P, "9.30pm", 21, 30, 0 },
        TimeCase { "twelveAmIsMidnight", P, "12.15 AM", 0, 15, 0 },
        TimeCase { "twelvePmIsNoon", P, "12.15 PM", 12, 15, 0 },
        TimeCase { "markerNeedsTwelveHourClock", P, "13.00 PM", -1, 0, 0 },
        TimeCase { "markerHourZero", P, "0.30 AM", -1, 0, 0 }, TimeCase { "junkAfter", P, "9.30 X", -1, 0, 0 },
        TimeCase { "regionalMarker", yearFirst(), "9:30 p.", 21, 30, 0 },
        TimeCase { "englishMarkerStillRead", yearFirst(), "9:30 PM", 21, 30, 0 },
        TimeCase { "otherSeparator", yearFirst(), "09:30:05", 9, 30, 5 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatDateTime, ProgramProfile)
{
    const Regional r = Regional::program();
    EXPECT_EQ(formatDate(encodeDate(1995, 12, 5), r), "05/12/95");
    // The century is lost in writing; reading "00" gives 1900 again, which the round trip below
    // relies on.
    EXPECT_EQ(formatDate(encodeDate(1900, 1, 1), r), "01/01/00");
    EXPECT_EQ(formatTime(encodeTime(9, 30, 0), r), "9.30.00");
    EXPECT_EQ(formatTime(encodeTime(23, 59, 59), r), "23.59.59");
    EXPECT_EQ(formatTime(encodeTime(0, 0, 5), r), "0.00.05");
    EXPECT_EQ(formatDate(encodeDate(1995, 12, 5), yearFirst()), "1995.12.05");
    EXPECT_EQ(formatTime(encodeTime(9, 5, 7), yearFirst()), "09:05:07");
}

TEST(FormatDateTime, MomentLeavesOutTheTimeOnlyInTheFirstSecond)
{
    const Regional r = Regional::program();
    const DateValue day = encodeDate(1995, 12, 5);
    EXPECT_EQ(formatMoment(day + encodeTime(9, 30, 0), r), "05/12/95 9.30.00");
    EXPECT_EQ(formatMoment(day, r), "05/12/95");
    // The value has a fraction here, yet no time is written: what counts is the whole second, and
    // 999 milliseconds are cut off, not rounded up to 0.00.01.
    EXPECT_EQ(formatMoment(day + encodeTime(0, 0, 0, 999), r), "05/12/95");
    EXPECT_EQ(formatMoment(day + encodeTime(0, 0, 1), r), "05/12/95 0.00.01");
}

TEST(FormatDateTime, RoundTripsEveryDayOfALeapYearAndCenturyEnds)
{
    const Regional r = Regional::program();
    fake::FixedClock fc;
    // All three years lie within 1900 to 1999, the span that a two-digit year can bring back.
    // Whole days are exact in the value, so adding 1.0 and comparing for equality are sound.
    for (const int year : { 1900, 1996, 1999 }) {
        for (DateValue v = encodeDate(year, 1, 1); v < encodeDate(year + 1, 1, 1); v += 1.0) {
            const DateFields f = decodeDate(v);
            ASSERT_EQ(encodeDate(f.year, f.month, f.day), v);
            const DateFields back = parseDate(formatDate(v, r), r, fc.clock()).fields;
            ASSERT_EQ(encodeDate(back.year, back.month, back.day), v) << formatDate(v, r);
        }
    }
    // Before the epoch the value is negative and the time of day still reads forward.
    EXPECT_EQ(decodeDate(encodeDate(1899, 12, 29)).day, 29);
    // The day is -1.0 and six hours are 0.25, so the value is -1.25: before the epoch the time is
    // subtracted, and its size alone gives the hour.
    const DateValue morning = encodeDate(1899, 12, 29) - encodeTime(6, 0, 0);
    EXPECT_EQ(decodeTime(morning).hour, 6);
}

// The result is a text with a two-digit year, so a step over a century end cannot be undone:
// "01/01/00" is 1900 and steps back to 1899, written "31/12/99", which would read as 1999.
TEST(StepDate, MovesOneDayAcrossMonthYearAndLeapEnds)
{
    const Regional r = Regional::program();
    // Left at 0, because every text here carries its own year.
    fake::FixedClock fc;
    struct Row
    {
        const char *from, *to;
        Step step;
    } rows[] = {
        { "31/12/95", "01/01/96", Step::Forward },
        { "01/03/96", "29/02/96", Step::Backward },
        { "28/02/95", "01/03/95", Step::Forward },
        { "01/03/95", "28/02/95", Step::Backward },
        { "05/12/00", "06/12/00", Step::Forward },
        { "01/01/00", "31/12/99", Step::Backward },
        { "5/12/95", "06/12/95", Step::Forward },
        { "30/04/95", "01/05/95", Step::Forward },
        { "28/02/96", "29/02/96", Step::Forward },
        { "29/02/96", "01/03/96", Step::Forward },
        { "28/02/00", "01/03/00", Step::Forward },
        { "01/03/00", "28/02/00", Step::Backward },
        { "31/12/99", "01/01/00", Step::Forward },
        { "01/01/1600", "31/12/99", Step::Backward },
    };
    for (const Row& row : rows)
        EXPECT_EQ(stepDate(row.from, row.step, r, fc.clock()), row.to) << row.from;
}

// The last day of each month is in the calendar, the day after it is not.
TEST(Calendar, MonthLengthsAndLeapYears)
{
    struct Row
    {
        int year, month, days;
    } rows[] = {
        { 1995, 1, 31 },
        { 1995, 2, 28 },
        { 1996, 2, 29 },
        { 1900, 2, 28 },
        { 2000, 2, 29 },
        { 2100, 2, 28 },
        { 1600, 2, 29 },
        { 4, 2, 29 },
        { 1, 2, 28 },
        { 1995, 4, 30 },
        { 1995, 12, 31 },
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(calendarDay(row.year, row.month, row.days)) << row.year << '-' << row.month;
        EXPECT_FALSE(calendarDay(row.year, row.month, row.days + 1)) << row.year << '-' << row.month;
    }
    // Day 1 exists in every month, so only the month can cause the refusal; 257 would pass as
    // January if it were cut to a byte.
    for (const int month : { 0, 13, -1, 257 })
        EXPECT_FALSE(calendarDay(1995, month, 1)) << month;
}

TEST(Calendar, EncodeRefusesFieldsOutsideIt)
{
    // 257 is 1 in the byte a calendar field keeps: it must not wrap into a valid date.
    const int rows[][3] = { { 1995, 0, 1 }, { 1995, 13, 1 }, { 1995, 257, 1 }, { 1995, 1, 0 }, { 1995, 1, 32 },
        { 1995, 1, 257 }, { 1995, 2, 29 }, { 1900, 2, 29 }, { 0, 1, 1 }, { 10000, 1, 1 } };
    // Each row has just one field at fault; the last two put the valid years at 1 to 9999.
    for (const auto& r : rows)
        EXPECT_THROW(encodeDate(r[0], r[1], r[2]), std::out_of_range) << r[0] << '-' << r[1] << '-' << r[2];
    EXPECT_EQ(encodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(encodeDate(1996, 2, 29) + 1.0, encodeDate(1996, 3, 1));
    // From 28 February to 1 March is two days in 2000, with the 29th between, and one in 1900.
    EXPECT_EQ(encodeDate(2000, 3, 1) - encodeDate(2000, 2, 28), 2.0);
    EXPECT_EQ(encodeDate(1900, 3, 1) - encodeDate(1900, 2, 28), 1.0);
}

TEST(StepDate, FailsWithTheParseFailure)
{
    fake::FixedClock fc;
    const Regional r = Regional::program();
    // The last text is itself a valid date, but the day after it falls in year 10000. That must
    // surface as a ConvertError naming the text given, not as the out_of_range of encodeDate.
    for (const char* text : { "  /  /  ", "31/02/95", "31/12/9999" }) {
        try {
            stepDate(text, Step::Forward, r, fc.clock());
            ADD_FAILURE() << text;
        } catch (const ConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid date");
        }
    }
}

TEST(CurrentMoment, DateAndTimeComeFromOneReading)
{
    // The clock moves on between readings; each service reads it once.
    DateValue now = encodeDate(1995, 12, 5) + encodeTime(23, 59, 59, 990);
    int reads = 0;
    const Clock ticking = [&] {
        ++reads;
        const DateValue v = now;
        now += encodeTime(0, 0, 0, 20);
        return v;
    };
    // Reads 23:59:59.990 on the 5th and moves the clock to 0:00:00.010 on the 6th. A second
    // reading for the time would join the old date to the new time, almost a day too early.
    const DateValue m = currentMoment(ticking);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(formatMoment(m, Regional::program()), "05/12/95 23.59.59");
    // The order of these calls matters, as each reading adds 20 milliseconds: this one gets
    // 0:00:00.010 on the 6th, the next 0:00:00.030.
    EXPECT_EQ(currentDate(ticking), encodeDate(1995, 12, 6));
    EXPECT_NEAR(currentTime(ticking), encodeTime(0, 0, 0, 30), 1e-9);
}

TEST(SystemClock, ReadsTheLocalTimeToTheHundredth)
{
    // Bracketed by the C library's own reading of the local time, in the zone the tests pin: a wrong
    // zone, epoch or unit falls outside; the bracket holds however long the reads take.
    const auto local = [] {
        timespec ts {};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        std::tm t {};
        ::localtime_r(&ts.tv_sec, &t);
        return encodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday)
            + encodeTime(t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
    };
    // In days, like the values compared. The clock drops what is below a hundredth of a second, so
    // its value may lie up to this much before the first bracket.
    constexpr double Hundredth = 0.01 / 86400;
    // About 86 microseconds, for rounding when date and time are added as floating-point numbers.
    constexpr double Slack = 1e-9;
    const DateValue before = local();
    const DateValue v = systemClock();
    const DateValue after = local();
    EXPECT_GE(v, before - Hundredth - Slack);
    EXPECT_LE(v, after + Slack);
    EXPECT_EQ(decodeTime(v).millisecond % 10, 0);
}

} // namespace
