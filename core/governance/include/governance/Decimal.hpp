// An exact base-10 number for money amounts: 1.5 and 1.50 are the same value, 0.1 is exactly 0.1.
#pragma once

#include "foundation/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

/// A finite decimal value of at most `maxDigits` significant digits within the double range. Always held in one
/// canonical form (no leading or trailing zero digits, zero without sign), so equal values compare equal.
class Decimal {
public:
    static constexpr std::size_t maxDigits = 38;

    /// Zero.
    Decimal() = default;

    static Decimal fromInteger(std::int64_t value);

    /// Plain or scientific decimal text ("-12.50", "3", "1e-3", "+0.25"). Nothing for any other text,
    /// for more than `maxDigits` significant digits, for a value beyond the double range (it would
    /// have no JSON form) or closer to zero than 10^-400.
    static std::optional<Decimal> parse(std::string_view text);

    /// The shortest decimal that reads back as the same double (0.1 gives exactly 0.1). Nothing for
    /// NaN and infinities.
    static std::optional<Decimal> fromDouble(double value);

    /// Plain notation without exponent: "0", "-0.25", "1500".
    std::string text() const;

    /// The nearest double.
    double toDouble() const;

    /// The value when it is a whole number of at most 18 digits.
    std::optional<std::int64_t> toInt64() const;

    bool isZero() const { return m_digits.empty(); }
    bool isNegative() const { return m_negative; }

    friend bool operator==(const Decimal&, const Decimal&) = default;

private:
    Decimal(bool negative, std::string digits, std::int32_t exponent);

    bool m_negative = false;
    std::string m_digits;  // significant digits, no leading or trailing '0'; empty for zero
    std::int32_t m_exponent = 0;
};

/// JSON form: a number. Whole values of up to 18 digits are written as integers, others as the
/// nearest double; any JSON number reads back.
template <>
struct JsonCodec<Decimal> {
    static Json encode(const Decimal& value);
    static Decimal decode(const Json& value);
};

}  // namespace tolvarine
