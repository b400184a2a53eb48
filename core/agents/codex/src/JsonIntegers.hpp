// Reading JSON numbers as 64-bit integers without undefined behaviour: private to the app-server readers.
#pragma once

#include "foundation/Json.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace tolvarine {

/// The value truncated toward zero when it lies strictly between -2^63 and 2^63; nothing for NaN,
/// infinities and everything beyond. The lower bound is open too, because a double of exactly -2^63
/// may have been read from a number below the range.
inline std::optional<std::int64_t> truncatedInt64(double value) {
    constexpr double bound = 9223372036854775808.0;  // 2^63, exact as a double
    if (!(value > -bound && value < bound)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

/// A JSON number as a 64-bit signed integer: integers as they are when in range, other numbers
/// truncated toward zero (or, with `exactOnly`, only when they have no fraction). Nothing for other kinds.
inline std::optional<std::int64_t> jsonNumberAsInt64(const Json& value, bool exactOnly) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (exactOnly && std::trunc(number) != number) return std::nullopt;
        return truncatedInt64(number);
    }
    return std::nullopt;
}

}  // namespace tolvarine
