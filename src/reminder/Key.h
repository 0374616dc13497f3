#pragma once
// The reminder's key: a text that sorts like the moment it names, and the test whether it is due.
#include "reminder/DateTime.h"
#include "reminder/Regional.h"
#include "reminder/Text.h"

#include <optional>

namespace vigla {

struct ReminderState
{
    bool Armed = false; // a reminder is set and has not fired yet
    Text DueKey; // key of the last confirmed reminder; read only while Armed
};

// A date and a time text as Ok read them: what each names, where it parses.
struct DueTexts
{
    Text date, time;
    std::optional<ScannedDate> scannedDate;
    std::optional<ScannedTime> scannedTime;
};

// Year, month and day as six digits, a blank, then the time. A date or time that parses is
// written from its own fields with two digits each, so " 9.30" and "09.30" give the same key;
// a part that does not parse is cut out by character position, as the stored form has it.
Text DataOra(const DueTexts& due, const Regional& r);

// The moment a key of these fields names, for telling how late a reminder fires: the key holds two
// digits of the year, so the year is the one of the present's century.
DateValue dueMoment(const DateFields& date, const TimeFields& time, const Clock& clock);

// The present key, from a single reading of the clock, with seconds.
Text presentKey(const Regional& r, const Clock& clock);

// True when the present key is at or past the due key.
bool Test(const ReminderState& state, const Regional& r, const Clock& clock);

} // namespace vigla
