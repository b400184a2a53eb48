#include "foundation/Dates.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tolvarine {

namespace {

using namespace std::chrono;

constexpr double referenceDateUnixSeconds = 978307200.0;  // 2001-01-01T00:00:00Z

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

Date fromDoubleSeconds(double seconds) {
    if (!std::isfinite(seconds)) return Date{};
    // Clamp to what a time point in microseconds-or-finer can hold (about ±292 years around 1970).
    constexpr double limit = 9.0e9;
    if (seconds > limit) seconds = limit;
    if (seconds < -limit) seconds = -limit;
    return Date{} + duration_cast<system_clock::duration>(duration<double>(seconds));
}

}  // namespace

Date wholeSeconds(Date date) { return floor<seconds>(date); }

std::string iso8601(Date date) {
    const auto secondsPoint = floor<seconds>(date);
    const auto dayPoint = floor<days>(secondsPoint);
    const year_month_day ymd{dayPoint};
    const hh_mm_ss<seconds> time{secondsPoint - dayPoint};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

std::optional<Date> parseIso8601(std::string_view text) {
    int yearValue = 0, monthValue = 0, dayValue = 0, hour = 0, minute = 0, second = 0;
    if (text.size() < 20) return std::nullopt;
    if (!readDigits(text, 0, 4, yearValue) || text[4] != '-' || !readDigits(text, 5, 2, monthValue) || text[7] != '-' ||
        !readDigits(text, 8, 2, dayValue) || (text[10] != 'T' && text[10] != 't') || !readDigits(text, 11, 2, hour) ||
        text[13] != ':' || !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second)) {
        return std::nullopt;
    }
    int offsetSeconds = 0;
    const std::string_view zone = text.substr(19);
    if (zone == "Z" || zone == "z") {
        offsetSeconds = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(zone, 1, 2, offsetHours) || !readDigits(zone, 4, 2, offsetMinutes) || offsetHours > 23 ||
            offsetMinutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const year_month_day ymd{year{yearValue}, month{static_cast<unsigned>(monthValue)},
                             day{static_cast<unsigned>(dayValue)}};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const auto point = sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second} - seconds{offsetSeconds};
    return time_point_cast<system_clock::duration>(point);
}

double unixSeconds(Date date) { return duration<double>(date.time_since_epoch()).count(); }

Date dateFromUnixSeconds(double seconds) { return fromDoubleSeconds(seconds); }

double referenceDateSeconds(Date date) { return unixSeconds(date) - referenceDateUnixSeconds; }

Date dateFromReferenceSeconds(double seconds) {
    if (!std::isfinite(seconds)) return fromDoubleSeconds(referenceDateUnixSeconds);
    return fromDoubleSeconds(seconds + referenceDateUnixSeconds);
}

}  // namespace tolvarine
