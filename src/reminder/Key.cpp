#include "reminder/Key.h"

#include <cstddef>
#include <optional>
#include <string>

namespace vigla {

namespace {

// Characters from a 1-based position; past the end only those that exist.
Text cut(const Text& t, std::size_t position, std::size_t count)
{
    return position - 1 < t.size() ? t.substr(position - 1, count) : Text {};
}

Text padSeven(const Text& t)
{
    return t.size() == 7 ? "0" + t : t;
}

Text datePart(const DueTexts& due)
{
    if (const auto& d = due.scannedDate)
        return twoDigits(d->fields.year % 100) + twoDigits(d->fields.month) + twoDigits(d->fields.day);
    const Text t = padSeven(due.date);
    return cut(t, 7, 2) + cut(t, 4, 2) + cut(t, 1, 2);
}

Text timePart(const DueTexts& due, const Regional& r)
{
    if (const auto& t = due.scannedTime) {
        Text out = twoDigits(t->fields.hour) + r.timeSeparator + twoDigits(t->fields.minute);
        if (t->hasSeconds)
            out += r.timeSeparator + twoDigits(t->fields.second);
        return out;
    }
    return padSeven(due.time);
}

} // namespace

Text DataOra(const DueTexts& due, const Regional& r)
{
    return capped(datePart(due) + ' ' + timePart(due, r));
}

DateValue dueMoment(const DateFields& date, const TimeFields& time, const Clock& clock)
{
    const int century = decodeDate(currentDate(clock)).year / 100 * 100;
    // 29 February of a year that is leap in one century only: the day as written.
    const DateValue day = calendarDay(century + date.year % 100, date.month, date.day)
                              .value_or(encodeDate(date.year, date.month, date.day));
    return day + encodeTime(time.hour, time.minute, time.second);
}

Text presentKey(const Regional& r, const Clock& clock)
{
    // From the moment's own fields: its date text would not always parse back (29/02/00 is read
    // as a day of 1900, which has none).
    const DateValue now = currentMoment(clock);
    const DateFields d = decodeDate(now);
    const TimeFields t = decodeTime(now);
    return twoDigits(d.year % 100) + twoDigits(d.month) + twoDigits(d.day) + ' ' + twoDigits(t.hour) + r.timeSeparator
        + twoDigits(t.minute) + r.timeSeparator + twoDigits(t.second);
}

bool Test(const ReminderState& state, const Regional& r, const Clock& clock)
{
    return presentKey(r, clock) >= state.DueKey;
}

} // namespace vigla
