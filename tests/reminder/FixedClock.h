#pragma once
#include "reminder/DateTime.h"

namespace vigla::fake {

// A clock that stands where the test puts it.
struct FixedClock
{
    DateValue now = 0;
    void set(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
    {
        now = encodeDate(y, mo, d) + encodeTime(h, mi, s, ms);
    }
    Clock clock()
    {
        return [this] { return now; };
    }
};

} // namespace vigla::fake
