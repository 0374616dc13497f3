#pragma once
// The due key of two texts as Ok builds it: each read once, the key made of what was read.
#include "reminder/DateTime.h"
#include "reminder/Key.h"

inline vigla::Text keyOf(
    const vigla::Text& date, const vigla::Text& time, const vigla::Regional& r, const vigla::Clock& clock)
{
    return vigla::DataOra({ date, time, vigla::scanDate(date, r, clock), vigla::scanTime(time, r) }, r);
}
