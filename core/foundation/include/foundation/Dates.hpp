// Dates as system-clock time points, their ISO-8601 text, reference-date seconds, and the clock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

using Date = std::chrono::system_clock::time_point;

/// "2026-12-12T03:57:14Z": UTC, whole seconds (sub-second parts are dropped, rounding down).
std::string iso8601(Date date);

/// Parses ISO-8601 internet date-time text with whole seconds and a "Z" or "+hh:mm" offset.
/// A fractional-seconds part is refused, as the stored form never carries one.
std::optional<Date> parseIso8601(std::string_view text);

/// The date with its sub-second part dropped (towards the past).
Date wholeSeconds(Date date);

/// Seconds since 2001-01-01T00:00:00Z, the reference date some stored forms count from.
double referenceDateSeconds(Date date);
Date dateFromReferenceSeconds(double seconds);

/// Seconds since 1970-01-01T00:00:00Z as a double.
double unixSeconds(Date date);
Date dateFromUnixSeconds(double seconds);

/// Source of the current time; passed into services so tests can fix it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
};

class SystemClock final : public Clock {
public:
    Date now() const override { return std::chrono::system_clock::now(); }
};


}  // namespace tolvarine
