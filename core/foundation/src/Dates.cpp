/*
 * Converts a `Date`, a count of microseconds from 1970 in UTC, to and from ISO 8601 text, Unix
 * seconds and seconds from 2001-01-01. Text goes through day numbers: `daysFromCivil` serves
 * reading and `civilFromDays` writing, each undoing the other. Counts are divided towards the
 * past, so moments before 1970 keep the right day and second. Numbers out of range are clamped,
 * while text out of range is refused with an error.
 */
#include "foundation/Dates.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tolvarine {

namespace {

using namespace std::chrono;

constexpr std::int64_t secondsPerDay = 86'400;
constexpr std::int64_t microsecondsPerSecond = 1'000'000;
constexpr double referenceDateUnixSeconds = 978307200.0;  // 2001-01-01T00:00:00Z

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back. Plain 64-bit
// arithmetic (std::chrono::year stops at 32767) that cannot overflow for the years a Date can hold
// or a text can saturate to.
constexpr std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    year -= month <= 2 ? 1 : 0;
    // Division rounded down, as C++ rounds towards zero: year -1 falls in era -1 as its year 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // The term with 153 gives the days before a month counted from March: 0 for March, 31 for
    // April, 61 for May.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146'097 days, and 719'468 lie between 0000-03-01 and 1970-01-01. For
    // the latter, era 4 and day 135'080 give 584'388 + 135'080 - 719'468 = 0.
    return era * 146'097 + static_cast<std::int64_t>(dayOfEra) - 719'468;
}

struct CivilDate {
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
};

constexpr CivilDate civilFromDays(std::int64_t days) {
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146'097);
    // Takes out the leap days before dividing by 365. The last term matters on an era's final day:
    // 146'096 - 100 + 4 - 1 = 145'999 gives year 399, where 146'000 would give 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    // Shifted months 0 to 9 are March to December; 10 and 11 are January and February, for which
    // the year is moved on by one below.
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(1, 1, 1) ==
              distantPast.time_since_epoch().count() / (secondsPerDay * microsecondsPerSecond));
static_assert(civilFromDays(daysFromCivil(-1, 12, 31)).year == -1);

constexpr bool isLeapYear(std::int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// `month` must be 1 to 12, as it indexes the table.
constexpr unsigned daysInMonth(std::int64_t year, unsigned month) {
    constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

// The range in whole seconds: `firstSecond` belongs to it, `endSecond` does not.
constexpr std::int64_t firstSecond = distantPast.time_since_epoch().count() / microsecondsPerSecond;
constexpr std::int64_t endSecond = dateRangeEnd.time_since_epoch().count() / microsecondsPerSecond;

// Leaves `out` untouched on failure. The callers read two digits at a time, so the value cannot
// overflow.
bool readDigits(std::string_view text, std::size_t offset, std::size_t count, int& out) {
    if (offset + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = offset; i < offset + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

// Whole seconds towards the past and the microseconds left over, for any count a Date can hold.
struct SplitSeconds {
    std::int64_t seconds = 0;
    std::int64_t microseconds = 0;
};

SplitSeconds split(Date date) {
    const std::int64_t count = date.time_since_epoch().count();
    SplitSeconds out{count / microsecondsPerSecond, count % microsecondsPerSecond};
    // The remainder takes the sign of the count: -1 microsecond splits into 0 and -1, corrected
    // here to -1 s and 999'999.
    if (out.microseconds < 0) {
        out.microseconds += microsecondsPerSecond;
        --out.seconds;
    }
    return out;
}

Date fromDoubleSeconds(double seconds) {
    // NaN and infinities become 1970-01-01. This comes first because NaN fails both comparisons
    // below and would reach the integer cast.
    if (!std::isfinite(seconds)) return Date{};
    if (seconds <= static_cast<double>(firstSecond)) return distantPast;
    if (seconds >= static_cast<double>(endSecond)) return dateRangeEnd - microseconds{1};
    // Whole seconds stay exact; only the fraction is rounded, to the nearest microsecond.
    const double whole = std::floor(seconds);
    const auto fraction = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e6));
    const auto point = Date{duration_cast<microseconds>(std::chrono::seconds{static_cast<std::int64_t>(whole)})} +
                       microseconds{fraction};
    // Rounding can carry into the next second, as 0.9999996 gives 1'000'000 microseconds, so the
    // exclusive end is checked again.
    return point < dateRangeEnd ? point : dateRangeEnd - microseconds{1};
}

}  // namespace

Date currentDate() {
    return floor<microseconds>(system_clock::now());
}

Date wholeSeconds(Date date) {
    const auto whole = split(date);
    // The type's first second has no whole second before it that a Date can hold.
    constexpr std::int64_t earliest = Date::min().time_since_epoch().count() / microsecondsPerSecond;
    // With a 64-bit count, `Date::min()` splits to second -9'223'372'036'855, whose microseconds
    // would overflow; the result is held at -9'223'372'036'854.
    return Date{duration_cast<microseconds>(std::chrono::seconds{whole.seconds < earliest ? earliest : whole.seconds})};
}

std::string iso8601(Date date) {
    const auto whole = split(date);
    std::int64_t days = whole.seconds / secondsPerDay;
    std::int64_t secondOfDay = whole.seconds % secondsPerDay;
    // One second before 1970 is day 0 and second -1, which becomes day -1 and second 86'399:
    // 1969-12-31T23:59:59Z.
    if (secondOfDay < 0) {
        secondOfDay += secondsPerDay;
        --days;
    }
    const auto civil = civilFromDays(days);
    const auto year = static_cast<long long>(civil.year);
    char buffer[48];
    // The sign is printed apart because the width of `%04lld` would count it: year -1 gives
    // "-0001", not "-001".
    std::snprintf(buffer, sizeof buffer, "%s%04lld-%02u-%02uT%02d:%02d:%02dZ", year < 0 ? "-" : "",
                  year < 0 ? -year : year, civil.month, civil.day, static_cast<int>(secondOfDay / 3600),
                  static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60));
    return buffer;
}

std::variant<Date, DateTextError> readIso8601(std::string_view text) {
    // The year: four digits, or a sign and at least four digits ("+10000", "-0001"). A year that is not
    // four plain digits is never a stored date; it is read only to tell an out-of-range moment from
    // nonsense. Its value saturates, well past any year a moment could be carried back into range from.
    std::size_t position = 0;
    bool negative = false;
    bool expanded = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        expanded = true;
        ++position;
    }
    const std::size_t yearStart = position;
    std::int64_t yearValue = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
        // Further digits are still consumed, so the rest of the text is checked as usual; the
        // value stays below 10'000'000.
        if (yearValue < 1'000'000) yearValue = yearValue * 10 + (text[position] - '0');
        ++position;
    }
    const std::size_t yearDigits = position - yearStart;
    if (yearDigits < 4) return DateTextError::malformed;
    expanded = expanded || yearDigits > 4;
    if (negative) yearValue = -yearValue;

    const std::string_view rest = text.substr(position);
    int monthValue = 0, dayValue = 0, hour = 0, minute = 0, second = 0;
    // Fifteen characters of "-MM-DDThh:mm:ss" and at least one for the zone. The size test must
    // come first, since the fixed positions after it rely on it.
    if (rest.size() < 16 || rest[0] != '-' || !readDigits(rest, 1, 2, monthValue) || rest[3] != '-' ||
        !readDigits(rest, 4, 2, dayValue) || (rest[6] != 'T' && rest[6] != 't') || !readDigits(rest, 7, 2, hour) ||
        rest[9] != ':' || !readDigits(rest, 10, 2, minute) || rest[12] != ':' || !readDigits(rest, 13, 2, second)) {
        return DateTextError::malformed;
    }
    int offsetSeconds = 0;
    const std::string_view zone = rest.substr(15);
    if (zone == "Z" || zone == "z") {
        offsetSeconds = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(zone, 1, 2, offsetHours) || !readDigits(zone, 4, 2, offsetMinutes) || offsetHours > 23 ||
            offsetMinutes > 59) {
            return DateTextError::malformed;
        }
        // The offset is how far local time is ahead of UTC, so it is subtracted below:
        // 12:00:00+02:00 is 10:00:00Z.
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return DateTextError::malformed;
    }
    // The month is tested before `daysInMonth` uses it as an index. A leap second written as 60 is
    // refused.
    if (monthValue < 1 || monthValue > 12 || dayValue < 1 ||
        static_cast<unsigned>(dayValue) > daysInMonth(yearValue, static_cast<unsigned>(monthValue)) || hour > 23 ||
        minute > 59 || second > 59) {
        return DateTextError::malformed;
    }

    const std::int64_t unixSecond =
        daysFromCivil(yearValue, static_cast<unsigned>(monthValue), static_cast<unsigned>(dayValue)) * secondsPerDay +
        hour * 3600 + minute * 60 + second - offsetSeconds;
    // Tested after the offset is applied, because an offset can carry a moment across either
    // bound.
    if (unixSecond < firstSecond || unixSecond >= endSecond) return DateTextError::outOfRange;
    // A moment in range written with a sign or a long year is still not the stored form.
    if (expanded) return DateTextError::malformed;
    return Date{duration_cast<microseconds>(seconds{unixSecond})};
}

std::optional<Date> parseIso8601(std::string_view text) {
    auto parsed = readIso8601(text);
    if (const auto* date = std::get_if<Date>(&parsed)) return *date;
    return std::nullopt;
}

// Near 1.7e9 seconds a double's steps are about 0.24 microseconds, so the rounding in
// `fromDoubleSeconds` recovers the same microsecond.
double unixSeconds(Date date) {
    return duration<double>(date.time_since_epoch()).count();
}

Date dateFromUnixSeconds(double seconds) {
    return fromDoubleSeconds(seconds);
}

double referenceDateSeconds(Date date) {
    return unixSeconds(date) - referenceDateUnixSeconds;
}

Date dateFromReferenceSeconds(double seconds) {
    // Falls back to 2001-01-01, the zero of this scale; `fromDoubleSeconds` on its own would give
    // 1970.
    if (!std::isfinite(seconds)) return fromDoubleSeconds(referenceDateUnixSeconds);
    return fromDoubleSeconds(seconds + referenceDateUnixSeconds);
}

}  // namespace tolvarine
