/*
 * Holds decimal numbers as a sign, a digit string and a power of ten, so that 0.1 is kept exactly.
 * Text and doubles come in through parse, integers through fromInteger, and both end in the
 * constructor, which brings the parts to one normal form that the other methods rely on. JSON
 * carries a value as an integer where toInt64 gives one and as a double otherwise.
 */
#include "governance/Decimal.hpp"

#include "foundation/Text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace tolvarine {

namespace {

// Far below the smallest double; keeps the plain text of a value short.
constexpr std::int32_t smallestExponent = 400;

}  // namespace

// Strips zeros at both ends so that equal values have equal parts: "0012300" with exponent 0
// becomes "123" with exponent 2. Zeros alone, or no digits, become the one unsigned zero.
Decimal::Decimal(bool negative, std::string digits, std::int32_t exponent)
    : m_negative(negative), m_digits(std::move(digits)), m_exponent(exponent) {
    const auto first = m_digits.find_first_not_of('0');
    if (first == std::string::npos) {
        m_digits.clear();
        m_negative = false;
        m_exponent = 0;
        return;
    }
    m_digits.erase(0, first);
    const auto last = m_digits.find_last_not_of('0');
    m_exponent += static_cast<std::int32_t>(m_digits.size() - 1 - last);
    m_digits.erase(last + 1);
}

Decimal Decimal::fromInteger(std::int64_t value) {
    // The magnitude of the smallest value does not fit the signed type; go through unsigned.
    const bool negative = value < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return Decimal(negative, std::to_string(magnitude), 0);
}

// The whole text must be used up, or the result is empty. "12.50" gathers the digits 1250 with
// exponent -2, which the constructor turns into 125 with exponent -1.
std::optional<Decimal> Decimal::parse(std::string_view text) {
    std::size_t index = 0;
    bool negative = false;
    if (index < text.size() && (text[index] == '+' || text[index] == '-')) {
        negative = text[index] == '-';
        ++index;
    }
    std::string digits;
    std::int64_t exponent = 0;
    bool sawDigit = false;
    bool sawPoint = false;
    for (; index < text.size(); ++index) {
        const char c = text[index];
        if (isAsciiDigit(c)) {
            sawDigit = true;
            // Leading zeros carry no information; skipping them keeps the digit count honest.
            if (!(digits.empty() && c == '0')) digits.push_back(c);
            if (sawPoint) --exponent;
            // Bounds the digits held. The limit is looser than maxDigits because trailing zeros
            // still count here: 1 followed by 300 zeros passes and later shrinks to one digit.
            if (digits.size() > maxDigits + 400) return std::nullopt;
        } else if (c == '.' && !sawPoint) {
            sawPoint = true;
        } else {
            break;
        }
    }
    if (!sawDigit) return std::nullopt;
    if (index < text.size()) {
        if (text[index] != 'e' && text[index] != 'E') return std::nullopt;
        ++index;
        bool exponentNegative = false;
        if (index < text.size() && (text[index] == '+' || text[index] == '-')) {
            exponentNegative = text[index] == '-';
            ++index;
        }
        if (index == text.size()) return std::nullopt;
        std::int64_t written = 0;
        for (; index < text.size(); ++index) {
            if (!isAsciiDigit(text[index])) return std::nullopt;
            // Saturate: anything this large is out of range anyway.
            if (written < 1'000'000) written = written * 10 + (text[index] - '0');
        }
        exponent += exponentNegative ? -written : written;
    }
    // Keeps the narrowing cast in range and leaves room for the constructor to add the stripped
    // zeros to the exponent without overflow.
    if (exponent < std::numeric_limits<std::int32_t>::min() / 2 ||
        exponent > std::numeric_limits<std::int32_t>::max() / 2) {
        return std::nullopt;
    }
    Decimal value(negative, std::move(digits), static_cast<std::int32_t>(exponent));
    // Zero leaves before the range checks, so 0e5000 is accepted.
    if (value.isZero()) return value;
    if (value.m_digits.size() > maxDigits || value.m_exponent < -smallestExponent) return std::nullopt;
    // Every value must have a JSON form, which is a finite double.
    if (value.m_exponent > 400 || !std::isfinite(value.toDouble())) return std::nullopt;
    return value;
}

std::optional<Decimal> Decimal::fromDouble(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    char buffer[64];
    // Without a format, to_chars writes the shortest text that reads back as the same double, so
    // 0.1 gives the single digit 1 with exponent -1.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc{}) return std::nullopt;
    return parse(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

std::string Decimal::text() const {
    if (isZero()) return "0";
    std::string out = m_negative ? "-" : "";
    const auto length = static_cast<std::int64_t>(m_digits.size());
    if (m_exponent >= 0) {
        out += m_digits;
        out.append(static_cast<std::size_t>(m_exponent), '0');
        return out;
    }
    // Place of the point counted from the first digit: 125 with exponent -1 gives 2 and "12.5"; 5
    // with exponent -3 gives -2, so two zeros go in and the text is "0.005".
    const std::int64_t point = length + m_exponent;
    if (point > 0) {
        out.append(m_digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(m_digits, static_cast<std::size_t>(point));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += m_digits;
    }
    return out;
}

double Decimal::toDouble() const {
    if (isZero()) return 0.0;
    const std::string scientific = (m_negative ? "-" : "") + m_digits + "e" + std::to_string(m_exponent);
    double out = 0.0;
    const auto result = std::from_chars(scientific.data(), scientific.data() + scientific.size(), out);
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the double range: the nearest double is an infinity or a zero.
        const bool huge = m_exponent > 0;
        out = huge ? std::numeric_limits<double>::infinity() : 0.0;
        if (m_negative) out = -out;
    }
    return out;
}

std::optional<std::int64_t> Decimal::toInt64() const {
    if (isZero()) return 0;
    // A negative exponent means a real fraction, since trailing zeros are gone. Eighteen digits
    // fit a signed 64-bit integer, whose largest value has nineteen, so the loops below cannot
    // overflow.
    if (m_exponent < 0 || m_digits.size() + static_cast<std::size_t>(m_exponent) > 18) return std::nullopt;
    std::int64_t out = 0;
    for (char c : m_digits) out = out * 10 + (c - '0');
    for (std::int32_t i = 0; i < m_exponent; ++i) out *= 10;
    return m_negative ? -out : out;
}

// A fraction, or a whole number of more than 18 digits, goes out as a double and may lose its last
// digits.
Json JsonCodec<Decimal>::encode(const Decimal& value) {
    if (auto whole = value.toInt64()) return *whole;
    return value.toDouble();
}

Decimal JsonCodec<Decimal>::decode(const Json& value) {
    // is_number_integer is true for unsigned numbers as well, so they are kept out here and go
    // through text, which also holds values above the signed range.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return Decimal::fromInteger(value.get<std::int64_t>());
    if (value.is_number_unsigned()) {
        if (auto parsed = Decimal::parse(std::to_string(value.get<std::uint64_t>()))) return *parsed;
    }
    if (value.is_number_float()) {
        if (auto parsed = Decimal::fromDouble(value.get<double>())) return *parsed;
        throw JsonDecodeError("expected a finite number");
    }
    throw JsonDecodeError("expected a number");
}

}  // namespace tolvarine
