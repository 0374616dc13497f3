#include "reminder/Key.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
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

Text datePart(const Text& date, const Regional& r, const Clock& clock)
{
    if (const auto d = scanDate(date, r, clock))
        return twoDigits(d->fields.year % 100) + twoDigits(d->fields.month) + twoDigits(d->fields.day);
    const Text t = padSeven(date);
    return cut(t, 7, 2) + cut(t, 4, 2) + cut(t, 1, 2);
}

Text timePart(const Text& time, const Regional& r)
{
    if (const auto t = scanTime(time, r)) {
        Text out = twoDigits(t->fields.hour) + r.timeSeparator + twoDigits(t->fields.minute);
        if (t->hasSeconds)
            out += r.timeSeparator + twoDigits(t->fields.second);
        return out;
    }
    return padSeven(time);
}

} // namespace

Text DataOra(const Text& date, const Text& time, const Regional& r, const Clock& clock)
{
    return capped(datePart(date, r, clock) + ' ' + timePart(time, r));
}

DateValue dueMoment(const Text& date, const Text& time, const Regional& r, const Clock& clock)
{
    const DateValue parsed = parseDate(date, r, clock);
    const DateFields d = decodeDate(parsed);
    const int century = decodeDate(currentDate(clock)).year / 100 * 100;
    DateValue day = parsed;
    try {
        day = encodeDate(century + d.year % 100, d.month, d.day);
    } catch (const std::out_of_range&) {
        // 29 February of a year that is leap in one century only: the day as written.
    }
    return day + parseTime(time, r);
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
