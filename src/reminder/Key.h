#pragma once
// The reminder's key: a text that sorts like the moment it names, and the test whether it is due.
#include "reminder/DateTime.h"
#include "reminder/Regional.h"
#include "reminder/Text.h"

namespace vigla {

struct ReminderState
{
    bool Armed = false; // a reminder is set and has not fired yet
    Text DueKey; // key of the last confirmed reminder; read only while Armed
};

// Year, month and day as six digits, a blank, then the time. A date or time that parses is
// written from its own fields with two digits each, so " 9.30" and "09.30" give the same key;
// a part that does not parse is cut out by character position, as the stored form has it.
Text DataOra(const Text& date, const Text& time, const Regional& r, const Clock& clock);

// The moment a key of these texts names, for telling how late a reminder fires: the key holds two
// digits of the year, so the year is the one of the present's century. Both texts must parse.
DateValue dueMoment(const Text& date, const Text& time, const Regional& r, const Clock& clock);

// The present key, from a single reading of the clock, with seconds.
Text presentKey(const Regional& r, const Clock& clock);

// True when the present key is at or past the due key.
bool Test(const ReminderState& state, const Regional& r, const Clock& clock);

} // namespace vigla
