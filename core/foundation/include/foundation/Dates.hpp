// Dates as microsecond time points in UTC, their ISO-8601 text, reference-date seconds, and the clock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvarine {

/// A moment in UTC, to the microsecond. A 64-bit count of microseconds reaches about 292,000 years
/// either side of 1970, so every date of the years 1 to 9999 is held exactly (a count of
/// nanoseconds would end in 1677 and 2262).
using Date = std::chrono::sys_time<std::chrono::microseconds>;

/// 0001-01-01T00:00:00Z, the distant past: the earliest date the system writes or reads.
inline constexpr Date distantPast{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

/// 10000-01-01T00:00:00Z, just past the latest date the system writes or reads.
inline constexpr Date dateRangeEnd{std::chrono::sys_days{std::chrono::year{10000} / 1 / 1}};

/// True for the dates of the years 1 to 9999, the only ones that have a stored form.
constexpr bool isWithinDateRange(Date date) {
    return date >= distantPast && date < dateRangeEnd;
}

/// The system clock's time, cut to whole microseconds.
Date currentDate();

/// "2026-12-12T03:57:14Z": UTC, whole seconds (sub-second parts are dropped, rounding down). Defined
/// for every date; a year outside 1 to 9999 is written with the digits it needs and a "-" when
/// negative ("10000-01-01T00:00:00Z", "-0001-12-31T00:00:00Z"), which readIso8601 reports as out of
/// range.
std::string iso8601(Date date);

/// Why a text gives no date.
enum class DateTextError {
    malformed,   // not ISO-8601 internet date-time text with whole seconds
    outOfRange,  // well formed, but the moment lies outside the years 1 to 9999 (UTC)
};

/// Parses ISO-8601 internet date-time text with whole seconds and a "Z" or "+hh:mm" offset.
/// A fractional-seconds part is refused, as the stored form never carries one. A year of 0000, a
/// signed or longer year ("-0001", "10000") or an offset that carries the moment past either end of
/// the years 1 to 9999 is out of range; so no text reaches a conversion that could overflow.
std::variant<Date, DateTextError> readIso8601(std::string_view text);

/// readIso8601, with nothing in place of either error.
std::optional<Date> parseIso8601(std::string_view text);

/// The date with its sub-second part dropped (towards the past). Only the type's very first second,
/// which has no whole second before it, gives its earliest whole second instead.
Date wholeSeconds(Date date);

/// Seconds since 2001-01-01T00:00:00Z, the reference date some stored forms count from.
double referenceDateSeconds(Date date);
/// The date so many seconds after the reference date, to the nearest microsecond. Seconds before the
/// distant past or after the year 9999 give the nearest date inside that range; NaN gives the
/// reference date itself.
Date dateFromReferenceSeconds(double seconds);

/// Seconds since 1970-01-01T00:00:00Z as a double.
double unixSeconds(Date date);
/// dateFromReferenceSeconds counted from 1970; NaN gives 1970-01-01T00:00:00Z.
Date dateFromUnixSeconds(double seconds);

/// Source of the current time; passed into services so tests can fix it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
};

class SystemClock final : public Clock {
public:
    Date now() const override { return currentDate(); }
};

}  // namespace tolvarine
