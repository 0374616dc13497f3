/*
 * Converts between day-count values, calendar fields and text written by a user's regional
 * settings. Going out, a value is decoded into fields and a walk over the format string writes
 * them. Coming in, a scanner splits the text into numbers, the format's first date letter decides
 * which number is which, and the calendar check accepts or rejects the result. The scan functions
 * report a bad text as an empty optional, which the parse functions turn into ConvertError.
 */
#include "reminder/DateTime.h"

#include "reminder/Error.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <string>

namespace vigla {

namespace {

constexpr double MSecsPerDay = 86400000.0;
// 30 December 1899 counted from 1 January 1970.
constexpr long EpochOffsetDays = 25569;

namespace chrono = std::chrono;

// The calendar's own check: the month and the day are first kept to the range the calendar types
// hold (they keep one byte), so that no out-of-range field wraps into a valid one.
std::optional<chrono::year_month_day> calendarDate(int year, int month, int day)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    const chrono::year_month_day ymd { chrono::year { year }, chrono::month { static_cast<unsigned>(month) },
        chrono::day { static_cast<unsigned>(day) } };
    // The range test above still lets through days that a given month lacks; ok() turns down 30
    // February, or 29 February 1900, which was no leap year.
    if (!ymd.ok())
        return std::nullopt;
    return ymd;
}

long daysSinceEpoch(const chrono::year_month_day& ymd)
{
    return static_cast<long>(chrono::sys_days { ymd }.time_since_epoch().count());
}

DateFields fieldsOf(const chrono::year_month_day& ymd)
{
    return DateFields { static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
        static_cast<int>(static_cast<unsigned>(ymd.day())) };
}

// Pads with zeros on the left and never cuts: number(987, 4) gives "0987", while a longer number
// keeps all its digits.
Text number(int v, int width)
{
    Text t = std::to_string(v);
    if (static_cast<int>(t.size()) < width)
        t.insert(0, static_cast<std::size_t>(width) - t.size(), '0');
    return t;
}

char lower(char c)
{
    // tolower is undefined for a negative value other than EOF, and letters above 127 are negative
    // where char is signed, hence the cast.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Walks a format string by runs of one letter: fn(letter, runLength) or fn(char, 0) for a literal.
template <typename Fn> void eachToken(const Text& format, Fn fn)
{
    // Case is ignored while a run is measured, so "dd/MM/yyyy" yields ('d', 2), ('/', 0), ('m',
    // 2), ('/', 0), ('y', 4). A letter's run is at least 1, which leaves 0 free to mean a literal.
    for (std::size_t i = 0; i < format.size();) {
        const char c = lower(format[i]);
        if (std::isalpha(static_cast<unsigned char>(c))) {
            std::size_t j = i;
            while (j < format.size() && lower(format[j]) == c)
                ++j;
            fn(c, static_cast<int>(j - i));
            i = j;
        } else {
            fn(format[i], 0);
            ++i;
        }
    }
}

// The parse rules read texts the way the user's fields hold them: blanks skipped between parts.
class Scanner
{
public:
    explicit Scanner(const Text& t)
        : text_(t)
    {
    }

    void skipBlanks()
    {
        while (pos_ < text_.size() && text_[pos_] == ' ')
            ++pos_;
    }
    bool atEnd() const { return pos_ >= text_.size(); }

    // Digits are taken while the value read so far is below 1000.
    bool readNumber(int& value)
    {
        skipBlanks();
        int v = 0;
        bool any = false;
        // The limit is tested before each digit, so the value ends at 9999 at most (999 * 10 + 9)
        // and cannot overflow. In "12345" the scan stops after 1234 and leaves the 5 for the
        // caller, which then finds no separator or end there.
        while (pos_ < text_.size() && v < 1000 && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            v = v * 10 + (text_[pos_] - '0');
            ++pos_;
            any = true;
        }
        // Written even when no digit was found, as 0; the return value tells that from a real
        // zero.
        value = v;
        return any;
    }

    bool readChar(char c)
    {
        skipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // A marker compared without regard to case; an empty marker never matches.
    bool readMarker(const Text& marker)
    {
        skipBlanks();
        if (marker.empty() || text_.size() - pos_ < marker.size())
            return false;
        for (std::size_t k = 0; k < marker.size(); ++k)
            if (lower(text_[pos_ + k]) != lower(marker[k]))
                return false;
        // The position moves past the marker only after a full match, so the caller can try
        // another marker from the same place.
        pos_ += marker.size();
        return true;
    }

private:
    // A reference, not a copy: the text has to outlive the scanner.
    const Text& text_;
    // Never passes text_.size(), so the subtraction in readMarker cannot wrap.
    std::size_t pos_ = 0;
};

char dateOrder(const Text& shortDateFormat)
{
    // The first of the three letters stands for the whole order: "dd/MM/yyyy" gives 'd',
    // "yyyy-MM-dd" gives 'y'. A format with none of them counts as day first.
    for (char c : shortDateFormat) {
        const char l = lower(c);
        if (l == 'd' || l == 'm' || l == 'y')
            return l;
    }
    return 'd';
}

} // namespace

Text twoDigits(int v)
{
    return Text { static_cast<char>('0' + (v / 10) % 10), static_cast<char>('0' + v % 10) };
}

DateValue systemClock()
{
    // localtime_r keeps the zone it first loaded; tzset() looks again. With TZ unset glibc then
    // stats /etc/localtime and reloads it only when it changed, so the zone the desktop sets is
    // followed for one stat a call. With TZ set the zone stays TZ's.
    tzset();
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local {};
    localtime_r(&ts.tv_sec, &local);
    const int centis = static_cast<int>(ts.tv_nsec / 10'000'000);
    // tm counts years from 1900 and months from 0. A leap second can arrive as 60, which
    // encodeTime would refuse with an exception, so it is held at 59.
    return encodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)
        + encodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, centis * 10);
}

std::optional<DateValue> calendarDay(int year, int month, int day)
{
    const auto date = calendarDate(year, month, day);
    if (!date)
        return std::nullopt;
    // A whole number, the start of the day: 1 January 1970 is 0 + 25569.
    return static_cast<DateValue>(daysSinceEpoch(*date) + EpochOffsetDays);
}

DateValue encodeDate(int year, int month, int day)
{
    const std::optional<DateValue> value = calendarDay(year, month, day);
    if (!value)
        throw std::out_of_range("date outside the calendar");
    return *value;
}

DateValue encodeTime(int hour, int minute, int second, int millisecond)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0
        || millisecond > 999)
        throw std::out_of_range("time outside the day");
    // The sum is a fraction of a day: 09:30:00 is 34200 / 86400, about 0.39583.
    return ((hour * 60 + minute) * 60 + second) / 86400.0 + millisecond / MSecsPerDay;
}

DateFields decodeDate(DateValue value)
{
    // trunc goes toward zero, so below zero the fraction still counts forward within its day:
    // -1.25 is 29 December 1899 at 06:00, in step with the fabs in decodeTime.
    const chrono::sys_days day { chrono::days { static_cast<long>(std::trunc(value)) - EpochOffsetDays } };
    return fieldsOf(chrono::year_month_day { day });
}

TimeFields decodeTime(DateValue value)
{
    double whole = 0;
    // Rounding absorbs the error of the binary fraction; cutting instead could bring a time back a
    // millisecond short.
    long long ms = std::llround(std::fabs(std::modf(value, &whole)) * MSecsPerDay);
    // A fraction just under 1 can round up to the full 86400000, which would read as hour 24; it
    // is held at 23:59:59.999, on the day decodeDate gives.
    if (ms >= static_cast<long long>(MSecsPerDay))
        ms = static_cast<long long>(MSecsPerDay) - 1;
    TimeFields f;
    f.millisecond = static_cast<int>(ms % 1000);
    ms /= 1000;
    f.second = static_cast<int>(ms % 60);
    ms /= 60;
    f.minute = static_cast<int>(ms % 60);
    f.hour = static_cast<int>(ms / 60);
    return f;
}

DateValue currentDate(const Clock& clock)
{
    return std::trunc(clock());
}

DateValue currentTime(const Clock& clock)
{
    double whole = 0;
    return std::fabs(std::modf(clock(), &whole));
}

DateValue currentMoment(const Clock& clock)
{
    // One reading: a date and a time read apart can straddle midnight and name a moment a day off.
    return clock();
}

Text formatDate(DateValue value, const Regional& r)
{
    const DateFields d = decodeDate(value);
    Text out;
    // A '/' in the format is a placeholder for the regional separator; other literals pass
    // unchanged. One or two y's write two digits and a longer run four, so 5 March 2024 under
    // "d/mm/yy" gives "5/03/24" if the separator is '/'.
    eachToken(r.shortDateFormat, [&](char c, int run) {
        if (run == 0)
            out += c == '/' ? r.dateSeparator : c;
        else if (c == 'd')
            out += run == 1 ? std::to_string(d.day) : twoDigits(d.day);
        else if (c == 'm')
            out += run == 1 ? std::to_string(d.month) : twoDigits(d.month);
        else if (c == 'y')
            out += run <= 2 ? twoDigits(d.year % 100) : number(d.year, 4);
        else
            out.append(static_cast<std::size_t>(run), c);
    });
    return capped(out);
}

Text formatTime(DateValue value, const Regional& r)
{
    const TimeFields t = decodeTime(value);
    Text out;
    // Both n and m mean minutes here, since a time has no month to confuse them with.
    eachToken(r.longTimeFormat, [&](char c, int run) {
        if (run == 0)
            out += c == ':' ? r.timeSeparator : c;
        else if (c == 'h')
            out += run == 1 ? std::to_string(t.hour) : twoDigits(t.hour);
        else if (c == 'n' || c == 'm')
            out += run == 1 ? std::to_string(t.minute) : twoDigits(t.minute);
        else if (c == 's')
            out += run == 1 ? std::to_string(t.second) : twoDigits(t.second);
        else
            out.append(static_cast<std::size_t>(run), c);
    });
    return capped(out);
}

Text formatMoment(DateValue value, const Regional& r)
{
    double whole = 0;
    const double msOfDay = std::fabs(std::modf(value, &whole)) * MSecsPerDay;
    // The time is left out during the first second of the day. The added half follows decodeTime's
    // rounding: 999.4 ms rounds to 999 and shows the date alone, 999.6 rounds to 1000 and shows
    // one second.
    if (msOfDay + 0.5 < 1000.0)
        return formatDate(value, r);
    return capped(formatDate(value, r) + ' ' + formatTime(value, r));
}

std::optional<ScannedDate> scanDate(const Text& text, const Regional& r, const Clock& clock)
{
    Scanner s(text);
    int n[3] = { 0, 0, 0 };
    int count = 0;
    if (!s.readNumber(n[0]) || !s.readChar(r.dateSeparator) || !s.readNumber(n[1]))
        return std::nullopt;
    count = 2;
    // The year is optional, but a second separator commits the text to one: "5/3" can pass, "5/3/"
    // cannot.
    if (s.readChar(r.dateSeparator)) {
        if (!s.readNumber(n[2]))
            return std::nullopt;
        count = 3;
    }
    s.skipBlanks();
    if (!s.atEnd())
        return std::nullopt;

    DateFields f;
    const char order = dateOrder(r.shortDateFormat);
    if (count == 2) {
        // With the year absent, a year-first format leaves month then day, so it shares the
        // month-first branch.
        f.year = decodeDate(currentDate(clock)).year;
        if (order == 'd') {
            f.day = n[0];
            f.month = n[1];
        } else {
            f.month = n[0];
            f.day = n[1];
        }
    } else if (order == 'd') {
        f = { n[2], n[1], n[0] };
    } else if (order == 'm') {
        f = { n[2], n[0], n[1] };
    } else {
        f = { n[0], n[1], n[2] };
    }
    // Only a written year is widened: 24 becomes 1924.
    if (count == 3 && f.year < 100)
        f.year += 1900;
    // The year matters here too: 29 February without a year passes only when the clock's year is a
    // leap year.
    if (!calendarDate(f.year, f.month, f.day))
        return std::nullopt;
    return ScannedDate { f };
}

std::optional<ScannedTime> scanTime(const Text& text, const Regional& r)
{
    Scanner s(text);
    ScannedTime t;
    if (!s.readNumber(t.fields.hour) || !s.readChar(r.timeSeparator) || !s.readNumber(t.fields.minute))
        return std::nullopt;
    if (s.readChar(r.timeSeparator)) {
        if (!s.readNumber(t.fields.second))
            return std::nullopt;
        t.hasSeconds = true;
    }
    int marker = 0; // 0 none, 1 morning, 2 afternoon
    // The regional markers go first; AM and PM are then accepted in any region, also where the
    // regional markers are empty.
    if (s.readMarker(r.amMarker))
        marker = 1;
    else if (s.readMarker(r.pmMarker))
        marker = 2;
    else if (s.readMarker("AM"))
        marker = 1;
    else if (s.readMarker("PM"))
        marker = 2;
    s.skipBlanks();
    if (!s.atEnd())
        return std::nullopt;
    // Twelve counts as zero before the afternoon's 12 is added: 12:15 AM becomes 0:15, 12:15 PM
    // becomes 12:15 and 3:00 PM becomes 15:00. With a marker, hours 0 and 13 are refused.
    if (marker != 0) {
        if (t.fields.hour < 1 || t.fields.hour > 12)
            return std::nullopt;
        if (t.fields.hour == 12)
            t.fields.hour = 0;
        if (marker == 2)
            t.fields.hour += 12;
    }
    if (t.fields.hour > 23 || t.fields.minute > 59 || t.fields.second > 59)
        return std::nullopt;
    return t;
}

ScannedDate parseDate(const Text& text, const Regional& r, const Clock& clock)
{
    auto d = scanDate(text, r, clock);
    if (!d)
        throw ConvertError(Failure::InvalidDate, { text });
    return *d;
}

ScannedTime parseTime(const Text& text, const Regional& r)
{
    auto t = scanTime(text, r);
    if (!t)
        throw ConvertError(Failure::InvalidTime, { text });
    return *t;
}

Text stepDate(const Text& text, Step step, const Regional& r, const Clock& clock)
{
    const DateFields f = parseDate(text, r, clock).fields;
    // The dereference relies on parseDate having accepted these fields by the same calendar check.
    // Adding to sys_days carries over month and year ends: 29 February 2024 steps forward to 1
    // March.
    const chrono::sys_days day
        = chrono::sys_days { *calendarDate(f.year, f.month, f.day) } + chrono::days { step == Step::Forward ? 1 : -1 };
    const DateFields stepped = fieldsOf(chrono::year_month_day { day });
    // A step before year 1 or past 9999 is reported here as a ConvertError, before encodeDate
    // could raise std::out_of_range.
    if (!calendarDate(stepped.year, stepped.month, stepped.day))
        throw ConvertError(Failure::InvalidDate, { text });
    return formatDate(encodeDate(stepped.year, stepped.month, stepped.day), r);
}

} // namespace vigla
