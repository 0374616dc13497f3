#pragma once
// The regional forms of dates and times. One value is handed to every service that needs it, so the
// program's fixed profile and the other profiles the tests try are the same code path.
#include "reminder/Text.h"

namespace vigla {

struct Regional
{
    char dateSeparator = '/';
    char timeSeparator = '.';
    // Letters d, m, y (dd, mm, yy, yyyy for widths); '/' stands for dateSeparator.
    Text shortDateFormat = "dd/mm/yy";
    // Letters h, n (minutes), s (hh, nn, ss for two digits); ':' stands for timeSeparator.
    Text longTimeFormat = "h:nn:ss";
    Text amMarker = "AM";
    Text pmMarker = "PM";

    // The profile the program runs with: the one its window layout is drawn for.
    static Regional program() { return Regional {}; }
};

} // namespace vigla
