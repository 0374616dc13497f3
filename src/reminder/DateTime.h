#pragma once
// Dates and times as text: the current moment, formatting, parsing and stepping a date.
#include "reminder/Error.h"
#include "reminder/Regional.h"
#include "reminder/Text.h"

#include <functional>
#include <optional>
#include <stdexcept>

namespace vigla {

// Days since 30 December 1899; the fraction is the time of day, so adding 1.0 is the next day.
using DateValue = double;

// The present local moment, read once per call. Tests hand in their own.
using Clock = std::function<DateValue()>;

// The machine's local time, to the hundredth of a second, in the system's zone as it is now.
DateValue systemClock();

struct DateFields
{
    int year = 0, month = 0, day = 0;
};
struct TimeFields
{
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The last two decimal digits of a non-negative number, with a leading zero.
Text twoDigits(int v);

// The day, where the calendar (years 1 to 9999) has it.
std::optional<DateValue> calendarDay(int year, int month, int day);
// Fields outside the calendar raise std::out_of_range.
DateValue encodeDate(int year, int month, int day);
DateValue encodeTime(int hour, int minute, int second, int millisecond = 0);
DateFields decodeDate(DateValue value);
TimeFields decodeTime(DateValue value);

DateValue currentDate(const Clock& clock);
DateValue currentTime(const Clock& clock);
DateValue currentMoment(const Clock& clock);

Text formatDate(DateValue value, const Regional& r);
Text formatTime(DateValue value, const Regional& r);
Text formatMoment(DateValue value, const Regional& r);

// What a date or time text names, if it parses; the current year comes from the clock when
// the text gives only day and month.
struct ScannedDate
{
    DateFields fields;
};
struct ScannedTime
{
    TimeFields fields;
    bool hasSeconds = false;
};
std::optional<ScannedDate> scanDate(const Text& text, const Regional& r, const Clock& clock);
std::optional<ScannedTime> scanTime(const Text& text, const Regional& r);

// The same, a text that does not parse raising ConvertError.
ScannedDate parseDate(const Text& text, const Regional& r, const Clock& clock);
ScannedTime parseTime(const Text& text, const Regional& r);

enum class Step { Forward, Backward };
Text stepDate(const Text& text, Step step, const Regional& r, const Clock& clock);

} // namespace vigla
