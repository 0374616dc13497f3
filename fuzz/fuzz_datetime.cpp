// Any bytes as date and time texts, read with the program's regional profile and three others.
// Beyond not crashing: a text that parses formats to a text that reads back as the same date (as far
// as the format's year digits allow), stepping a date forth and back comes home, and the key of a
// date and time sorts like the moment they name, as the due test relies on.
//
// Input: a first line of control bytes ('0' counts as 0): profile, clock year, clock day (from 1
// January), clock time (in 256ths of a day); then date A, time A, date B and time B, one a line (the
// last takes the rest, line breaks and all).
#include "FuzzCheck.h"
#include "reminder/DateTime.h"
#include "reminder/Key.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

using namespace vigla;

namespace {

struct Profile
{
    Regional r;
    bool twoDigitYear; // the short date format holds the year's last two digits only
};

Regional makeRegional(char dateSep, char timeSep, const char* date, const char* time, const char* am, const char* pm)
{
    Regional r;
    r.dateSeparator = dateSep;
    r.timeSeparator = timeSep;
    r.shortDateFormat = date;
    r.longTimeFormat = time;
    r.amMarker = am;
    r.pmMarker = pm;
    return r;
}

const std::array<Profile, 4>& profiles()
{
    static const std::array<Profile, 4> p { {
        { Regional::program(), true },
        { makeRegional('/', ':', "m/d/yy", "h:nn:ss", "AM", "PM"), true },
        { makeRegional('-', ':', "yyyy/mm/dd", "hh:nn:ss", "a.m.", "p.m."), false },
        // Empty markers never match; the English ones still do.
        { makeRegional('.', ':', "dd/mm/yyyy", "hh:nn:ss", "", ""), false },
    } };
    return p;
}

constexpr int ClockYears[] = { 1995, 1999, 2000, 2026, 9999 };

std::string dateText(const DateFields& f)
{
    return std::to_string(f.year) + '-' + std::to_string(f.month) + '-' + std::to_string(f.day);
}

bool sameDate(const DateFields& a, const DateFields& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

bool sameTime(const TimeFields& a, const TimeFields& b)
{
    return a.hour == b.hour && a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
}

// The date that a formatted date reads back as: itself where the format holds the whole year, else
// the same day in 1900 + its last two digits, when that day exists. Years below 100 read as 19yy.
std::optional<DateFields> readBack(DateFields f, const Profile& p)
{
    if (p.twoDigitYear)
        f.year = 1900 + f.year % 100;
    else if (f.year < 100)
        f.year += 1900;
    if (!calendarDay(f.year, f.month, f.day))
        return std::nullopt;
    return f;
}

bool representable(const DateFields& f, const Profile& p)
{
    const auto back = readBack(f, p);
    return back && sameDate(*back, f);
}

void requireReadsBack(const Text& formatted, const DateFields& f, const Profile& p, const Clock& clock)
{
    const auto expected = readBack(f, p);
    const auto reread = scanDate(formatted, p.r, clock);
    VIGLA_REQUIRE(reread.has_value() == expected.has_value() && (!reread || sameDate(reread->fields, *expected)),
        "a formatted date does not read back as its date", { "formatted", formatted }, { "date", dateText(f) },
        { "read back", reread ? dateText(reread->fields) : "(none)" });
}

// what() is read as a C string: a NUL in the text ends it there.
std::string_view asCString(const std::string& s)
{
    return std::string_view(s).substr(0, s.find('\0'));
}

Step opposite(Step s)
{
    return s == Step::Forward ? Step::Backward : Step::Forward;
}

std::optional<DateFields> checkDate(const Text& text, const Profile& p, const Clock& clock)
{
    const auto scanned = scanDate(text, p.r, clock);
    DateValue value = 0;
    try {
        const DateFields parsed = parseDate(text, p.r, clock).fields;
        value = encodeDate(parsed.year, parsed.month, parsed.day);
    } catch (const ConvertError& e) {
        VIGLA_REQUIRE(!scanned, "parseDate refuses a date that scanDate reads", { "date", text });
        VIGLA_REQUIRE(std::string_view(e.what()) == asCString("'" + text + "' is not a valid date"),
            "the message does not quote the text", { "date", text }, { "message", e.what() });
        for (Step step : { Step::Forward, Step::Backward }) {
            try {
                const Text stepped = stepDate(text, step, p.r, clock);
                VIGLA_REQUIRE(
                    false, "stepDate steps a date that does not parse", { "date", text }, { "stepped", stepped });
            } catch (const ConvertError&) {
            }
        }
        return std::nullopt;
    }
    VIGLA_REQUIRE(scanned, "parseDate reads a date that scanDate refuses", { "date", text });
    const DateFields f = scanned->fields;
    VIGLA_REQUIRE(sameDate(decodeDate(value), f), "parseDate's value is not the scanned date", { "date", text },
        { "scanned", dateText(f) }, { "value", dateText(decodeDate(value)) });

    const Text formatted = formatDate(value, p.r);
    requireReadsBack(formatted, f, p, clock);

    for (Step step : { Step::Forward, Step::Backward }) {
        const DateFields next = decodeDate(value + (step == Step::Forward ? 1.0 : -1.0));
        const bool inRange = next.year >= 1 && next.year <= 9999;
        Text stepped;
        try {
            stepped = stepDate(text, step, p.r, clock);
        } catch (const ConvertError&) {
            VIGLA_REQUIRE(
                !inRange, "stepDate refuses a step inside the calendar", { "date", text }, { "to", dateText(next) });
            continue;
        }
        VIGLA_REQUIRE(inRange, "stepDate steps out of the calendar", { "date", text }, { "stepped", stepped });
        requireReadsBack(stepped, next, p, clock);
        // There and back is the identity where the format can hold both dates.
        if (representable(f, p) && representable(next, p)) {
            try {
                const Text back = stepDate(stepped, opposite(step), p.r, clock);
                VIGLA_REQUIRE(back == formatted, "a step there and back does not come home", { "date", text },
                    { "stepped", stepped }, { "back", back }, { "expected", formatted });
            } catch (const ConvertError&) {
                VIGLA_REQUIRE(false, "the step back is refused", { "date", text }, { "stepped", stepped });
            }
        }
    }
    return f;
}

std::optional<ScannedTime> checkTime(const Text& text, const Profile& p)
{
    const auto scanned = scanTime(text, p.r);
    DateValue value = 0;
    try {
        const TimeFields parsed = parseTime(text, p.r).fields;
        value = encodeTime(parsed.hour, parsed.minute, parsed.second);
    } catch (const ConvertError& e) {
        VIGLA_REQUIRE(!scanned, "parseTime refuses a time that scanTime reads", { "time", text });
        VIGLA_REQUIRE(std::string_view(e.what()) == asCString("'" + text + "' is not a valid time"),
            "the message does not quote the text", { "time", text }, { "message", e.what() });
        return std::nullopt;
    }
    VIGLA_REQUIRE(scanned, "parseTime reads a time that scanTime refuses", { "time", text });
    VIGLA_REQUIRE(
        sameTime(decodeTime(value), scanned->fields), "parseTime's value is not the scanned time", { "time", text });
    const Text formatted = formatTime(value, p.r);
    const auto reread = scanTime(formatted, p.r);
    VIGLA_REQUIRE(reread && reread->hasSeconds && sameTime(reread->fields, scanned->fields),
        "a formatted time does not read back as its time", { "time", text }, { "formatted", formatted });

    // The same time on the twelve-hour clock, with the profile's markers (the English ones where the
    // profile has none) in either case, after a blank or not.
    const TimeFields& f = scanned->fields;
    const bool pm = f.hour >= 12;
    const Text& marker
        = pm ? (p.r.pmMarker.empty() ? "PM" : p.r.pmMarker) : (p.r.amMarker.empty() ? "AM" : p.r.amMarker);
    Text twelve = std::to_string(f.hour % 12 == 0 ? 12 : f.hour % 12) + p.r.timeSeparator + std::to_string(f.minute);
    if (scanned->hasSeconds)
        twelve += p.r.timeSeparator + std::to_string(f.second);
    Text lowered = marker;
    for (char& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Text& t12 : { twelve + ' ' + marker, twelve + lowered }) {
        const auto back = scanTime(t12, p.r);
        VIGLA_REQUIRE(back && back->hasSeconds == scanned->hasSeconds && sameTime(back->fields, f),
            "a time on the twelve-hour clock does not read as the same time", { "time", text }, { "twelve-hour", t12 });
    }
    return scanned;
}

struct Moment
{
    DateFields date;
    ScannedTime time;
    Text key;

    // Down to the minute, or to the second for a time with seconds.
    auto fields(bool withSeconds) const
    {
        return std::make_tuple(date.year, date.month, date.day, time.fields.hour, time.fields.minute,
            withSeconds ? time.fields.second : 0);
    }
};

template <typename T> int sign(const T& a, const T& b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<Text> lines;
    std::size_t from = 0;
    while (lines.size() < 4) {
        const std::size_t nl = in.find('\n', from);
        if (nl == std::string_view::npos)
            break;
        lines.emplace_back(in.substr(from, nl - from));
        from = nl + 1;
    }
    lines.emplace_back(in.substr(std::min(from, in.size())));
    lines.resize(5);
    const auto control
        = [&](std::size_t i) { return i < lines[0].size() ? static_cast<unsigned char>(lines[0][i] - '0') : 0u; };
    const Profile& p = profiles()[control(0) % profiles().size()];
    const DateValue clockNow
        = encodeDate(ClockYears[control(1) % std::size(ClockYears)], 1, 1) + control(2) + control(3) / 256.0;
    const Clock clock = [clockNow] { return clockNow; };

    const Text* dates[] = { &lines[1], &lines[3] };
    const Text* times[] = { &lines[2], &lines[4] };
    std::optional<DateFields> d[2];
    std::optional<ScannedTime> t[2];
    for (int i = 0; i < 2; ++i) {
        d[i] = checkDate(*dates[i], p, clock);
        t[i] = checkTime(*times[i], p);
    }

    // Every date with every time: a key is made of any texts, and those that parse are compared.
    std::vector<Moment> moments;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const std::optional<ScannedDate> date = d[i] ? std::optional<ScannedDate>({ *d[i] }) : std::nullopt;
            Text key = DataOra({ *dates[i], *times[j], date, t[j] }, p.r);
            if (d[i] && t[j])
                moments.push_back({ *d[i], *t[j], std::move(key) });
        }

    // The clock standing at B: A's reminder is due once B reaches A's minute (or second).
    const auto checkDue = [&](const Moment& a, const Moment& b, DateValue at) {
        if (a.date.year / 100 != b.date.year / 100)
            return;
        const Clock stopped = [at] { return at; };
        ReminderState state;
        state.Armed = true;
        state.DueKey = a.key;
        const bool due = b.fields(a.time.hasSeconds) >= a.fields(a.time.hasSeconds);
        VIGLA_REQUIRE(vigla::Test(state, p.r, stopped) == due, "the due test disagrees with the moments",
            { "due key", a.key }, { "present key", presentKey(p.r, stopped) }, { "present", dateText(b.date) });
    };

    for (const Moment& a : moments) {
        for (const Moment& b : moments) {
            // The key holds the year's last two digits: only years of one century compare.
            if (a.date.year / 100 == b.date.year / 100 && a.time.hasSeconds == b.time.hasSeconds) {
                VIGLA_REQUIRE(sign(a.key, b.key) == sign(a.fields(true), b.fields(true)),
                    "keys do not sort like their moments", { "key A", a.key }, { "key B", b.key },
                    { "date A", dateText(a.date) }, { "date B", dateText(b.date) });
            }
            // A value before the epoch cannot carry a time of day by addition; no clock shows one.
            if (b.date.year < 1900)
                continue;
            const DateValue at = encodeDate(b.date.year, b.date.month, b.date.day)
                + encodeTime(b.time.fields.hour, b.time.fields.minute, b.time.fields.second);
            checkDue(a, b, at);
            const Text moment = formatMoment(at, p.r);
            VIGLA_REQUIRE(moment.starts_with(formatDate(at, p.r)), "a moment's text does not start with its date",
                { "moment", moment });
        }
        // And the input's own clock, at any time of any day it can stand on.
        const Moment now { decodeDate(clockNow), { decodeTime(clockNow), true }, {} };
        checkDue(a, now, clockNow);
    }
    return 0;
}
