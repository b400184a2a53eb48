/*
 * Adds strict decoding, checked writing and bounded parsing on top of nlohmann::json. The codecs
 * throw JsonDecodeError, and under and underIndex extend its path as the error travels outwards.
 * dump and dumpSorted refuse non-finite numbers, and dumpedStringSize works out the length dump
 * would give a string. parse limits the nesting before it builds a value, tryParse turns its
 * decode errors into an empty result, and tryParseOverflowAsNull makes a second attempt with
 * oversized numbers replaced by null.
 */
#include "foundation/Json.hpp"

#include "foundation/Text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace tolvarine {

// The message is put together first, in the base class, while both arguments are still intact;
// only then are they moved into the members.
JsonDecodeError::JsonDecodeError(std::string path, std::string reason)
    : std::runtime_error(path.empty() ? reason : path + ": " + reason),
      m_path(std::move(path)),
      m_reason(std::move(reason)) {}

// Returns a new error with the key in front of the path so far, so paths grow from the inside out.
// A failure in "name" of element 2 of "items" goes from "name" to "[2].name" to "items[2].name";
// no dot is placed before a bracket.
JsonDecodeError JsonDecodeError::under(std::string_view key) const {
    std::string path(key);
    if (!m_path.empty()) {
        if (m_path.front() != '[') path.push_back('.');
        path.append(m_path);
    }
    return JsonDecodeError(std::move(path), m_reason);
}

// Follows the same joining rule as under, so an error in nested arrays reads "[0][1]", without a
// dot.
JsonDecodeError JsonDecodeError::underIndex(std::size_t index) const {
    std::string path = "[";
    path.append(std::to_string(index));
    path.push_back(']');
    if (!m_path.empty()) {
        if (m_path.front() != '[') path.push_back('.');
        path.append(m_path);
    }
    return JsonDecodeError(std::move(path), m_reason);
}

std::string JsonCodec<std::string>::decode(const Json& value) {
    if (!value.is_string()) throw JsonDecodeError("expected a string");
    return value.get<std::string>();
}

bool JsonCodec<bool>::decode(const Json& value) {
    if (!value.is_boolean()) throw JsonDecodeError("expected a boolean");
    return value.get<bool>();
}

double JsonCodec<double>::decode(const Json& value) {
    // Integers pass as well, so 3 decodes as 3.0.
    if (!value.is_number()) throw JsonDecodeError("expected a number");
    return value.get<double>();
}

Uuid JsonCodec<Uuid>::decode(const Json& value) {
    if (!value.is_string()) throw JsonDecodeError("expected a UUID string");
    if (auto parsed = Uuid::parse(value.get_ref<const std::string&>())) return *parsed;
    throw JsonDecodeError("invalid UUID \"" + value.get<std::string>() + "\"");
}

Json JsonCodec<Date>::encode(Date value) {
    // The range is checked on writing too, so that no date is written that lies outside the years
    // decode accepts.
    if (!isWithinDateRange(value)) {
        throw JsonEncodeError("Unable to encode the date " + iso8601(value) +
                              ": only the years 1 to 9999 have a JSON form.");
    }
    return iso8601(value);
}

Date JsonCodec<Date>::decode(const Json& value) {
    if (!value.is_string()) throw JsonDecodeError("expected an ISO-8601 date string");
    const auto& text = value.get_ref<const std::string&>();
    const auto parsed = readIso8601(text);
    if (const auto* date = std::get_if<Date>(&parsed)) return *date;
    if (std::get<DateTextError>(parsed) == DateTextError::outOfRange) {
        throw JsonDecodeError("date \"" + text + "\" lies outside the years 1 to 9999");
    }
    throw JsonDecodeError("invalid ISO-8601 date \"" + text + "\"");
}

namespace json {

void requireObject(const Json& value) {
    if (!value.is_object()) throw JsonDecodeError("expected an object");
}

// The pointer leads into the given object and holds only as long as that object lives unchanged. A
// missing key gives nullptr, and so does a value that is not an object, while a member that is
// null gives a pointer to that null.
const Json* member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json* objectMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

std::optional<std::string> stringMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// JSON has no form for NaN or infinity, and the library would silently write null for them. Both
// writers therefore call this first, and it searches arrays and objects to their full depth.
bool containsNonFinite(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_float:
            return !std::isfinite(value.get<double>());
        case Json::value_t::array:
        case Json::value_t::object:
            for (const auto& element : value) {
                if (containsNonFinite(element)) return true;
            }
            return false;
        default:
            return false;
    }
}

// Takes a JSON number or a string of decimal digits with an optional sign. "+42" gives 42 and "-7"
// gives -7, while "4.2", " 42" and "" give nothing, as does a number in a string beyond the 64-bit
// range.
std::optional<std::int64_t> lenientInteger(const Json& value) {
    if (value.is_number()) return integer<std::int64_t>(value, Fraction::truncate);
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // This check also ensures that the text is not empty before its first character is read below.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isAsciiDigit)) return std::nullopt;
    // from_chars takes a leading "-" but not a "+", and reports values beyond the range.
    const char* first = text.data() + (text.front() == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    std::int64_t result = 0;
    const auto [end, error] = std::from_chars(first, last, result);
    if (error != std::errc() || end != last) return std::nullopt;
    return result;
}

namespace {

// Follows a JSON text one character at a time and tells which characters belong to a string (its
// quotes included), so that a scanner can look at structure and numbers alone.
class JsonStringTracker {
public:
    // Has to be given every character of the text in order, because the answer depends on those
    // before it. Both the opening and the closing quote count as inside. A backslash protects just
    // the next character, so in "a\"b" the middle quote does not end the string.
    bool inside(char c) {
        if (m_inString) {
            if (m_escaped) {
                m_escaped = false;
            } else if (c == '\\') {
                m_escaped = true;
            } else if (c == '"') {
                m_inString = false;
            }
            return true;
        }
        m_inString = c == '"';
        return m_inString;
    }

private:
    bool m_inString = false;
    bool m_escaped = false;
};

std::string escapeSlashesIn(std::string text) {
    // "/" can only occur inside strings in JSON output, so every one of them is escaped.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '/') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// nlohmann::json keeps object members in a map ordered by key, so copying into it sorts the keys
// at every level. Arrays keep their order.
nlohmann::json sortedCopy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            nlohmann::json out = nlohmann::json::object();
            for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = sortedCopy(it.value());
            return out;
        }
        case Json::value_t::array: {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& element : value) out.push_back(sortedCopy(element));
            return out;
        }
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>();
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>();
        case Json::value_t::number_float:
            return value.get<double>();
        default:
            return nullptr;
    }
}

}  // namespace

std::string dump(const Json& value, bool escapeSlashes) {
    if (containsNonFinite(value)) throw JsonEncodeError("Unable to encode a non-finite number as JSON.");
    // Writes the compact form and leaves characters beyond ASCII unescaped. Invalid UTF-8 is
    // replaced, where the library's default would throw.
    auto text = value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    return escapeSlashes ? escapeSlashesIn(std::move(text)) : text;
}

std::size_t dumpedStringSize(std::string_view text, bool escapeSlashes) {
    // Invalid UTF-8 is replaced while writing; only the writer knows the exact result.
    if (!isValidUtf8(text)) return dump(Json(std::string(text)), escapeSlashes).size();
    // The bytes each character adds when escaped: \", \\ and the short control escapes one, other
    // control characters five (\u00XX), and "/" one when slashes are escaped.
    static constexpr auto extraBytes = [](bool slashes) {
        std::array<std::uint8_t, 256> table{};
        for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 5;
        // Runs after the loop above, because the control characters with a short escape must
        // replace their 5 with a 1.
        for (const char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) table[static_cast<unsigned char>(c)] = 1;
        if (slashes) table['/'] = 1;
        return table;
    };
    static constexpr auto plain = extraBytes(false);
    static constexpr auto withSlashes = extraBytes(true);
    const auto& table = escapeSlashes ? withSlashes : plain;
    // The 2 stands for the enclosing quotes. The text a/b gives 3 + 2 = 5, or 6 when slashes are
    // escaped.
    std::size_t size = text.size() + 2;
    for (const char c : text) size += table[static_cast<unsigned char>(c)];
    return size;
}

std::string dumpSorted(const Json& value, bool escapeSlashes) {
    if (containsNonFinite(value)) throw JsonEncodeError("Unable to encode a non-finite number as JSON.");
    auto text = sortedCopy(value).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    return escapeSlashes ? escapeSlashesIn(std::move(text)) : text;
}

Json parse(std::string_view text, std::size_t maxDepth) {
    // Measure nesting first so that a hostile document is refused before it is built.
    std::size_t depth = 0;
    JsonStringTracker strings;
    for (char c : text) {
        if (strings.inside(c)) continue;
        if (c == '[' || c == '{') {
            // The count is raised before it is compared, so with a limit of 2 "[[1]]" passes and
            // "[[[1]]]" is refused at its third bracket.
            if (++depth > maxDepth) {
                throw JsonDecodeError("JSON nesting deeper than " + std::to_string(maxDepth) + " levels");
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The condition keeps a stray closing bracket from wrapping the unsigned count below
            // zero. The parser reports the mismatch afterwards.
            --depth;
        }
    }
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        // Callers and tryParse need to handle only JsonDecodeError, so the library's own
        // exceptions are converted here.
        throw JsonDecodeError(error.what());
    }
}

std::optional<Json> tryParse(std::string_view text, std::size_t maxDepth) {
    try {
        return parse(text, maxDepth);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

namespace {

// True when a well-formed JSON number token lies beyond the double range. Decided from the decimal
// exponent of its leading digit, so tiny values (1e-400, which read as 0) are never mistaken for huge
// ones. A malformed token is never reported, so no broken document is made to parse.
bool overflowsDouble(std::string_view token) {
    std::size_t index = token.starts_with('-') ? 1 : 0;
    const std::size_t integerStart = index;
    while (index < token.size() && isAsciiDigit(token[index])) ++index;
    const std::string_view integerPart = token.substr(integerStart, index - integerStart);
    // JSON allows no leading zeros, so "01" is malformed and left for the parser to refuse.
    if (integerPart.empty() || (integerPart.size() > 1 && integerPart.front() == '0')) return false;
    std::string_view fractionPart;
    if (index < token.size() && token[index] == '.') {
        const std::size_t fractionStart = ++index;
        while (index < token.size() && isAsciiDigit(token[index])) ++index;
        fractionPart = token.substr(fractionStart, index - fractionStart);
        if (fractionPart.empty()) return false;
    }
    std::int64_t exponent = 0;
    if (index < token.size() && (token[index] == 'e' || token[index] == 'E')) {
        ++index;
        bool negative = false;
        if (index < token.size() && (token[index] == '+' || token[index] == '-')) negative = token[index++] == '-';
        const std::size_t digitsStart = index;
        for (; index < token.size() && isAsciiDigit(token[index]); ++index) {
            // The cap keeps a long run of exponent digits from overflowing the integer, and a
            // million is still far beyond the range of a double.
            exponent = std::min<std::int64_t>(exponent * 10 + (token[index] - '0'), 1'000'000);
        }
        if (index == digitsStart) return false;
        if (negative) exponent = -exponent;
    }
    if (index != token.size()) return false;
    // The power of ten of the first non-zero digit: "123" gives 2 and "0.05" gives -2. Adding the
    // exponent gives the magnitude of the whole number.
    std::int64_t leading = 0;
    if (const auto first = integerPart.find_first_not_of('0'); first != std::string_view::npos) {
        leading = static_cast<std::int64_t>(integerPart.size() - first) - 1;
    } else if (const auto firstFraction = fractionPart.find_first_not_of('0');
               firstFraction != std::string_view::npos) {
        leading = -static_cast<std::int64_t>(firstFraction) - 1;
    } else {
        return false;  // zero
    }
    // The largest double is about 1.8e308, so a magnitude other than 308 settles the matter alone:
    // 1e309 is too large and 9e307 fits. At exactly 308 the digits decide, since 1e308 fits and
    // 2e308 does not, and from_chars is asked.
    const std::int64_t magnitude = leading + exponent;
    if (magnitude != std::numeric_limits<double>::max_exponent10)
        return magnitude > std::numeric_limits<double>::max_exponent10;
    double value = 0;
    return std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc::result_out_of_range;
}

}  // namespace

// A text that parses as it stands is returned untouched. Otherwise {"n":1e999} is read as
// {"n":null}. When no number was replaced the failure had another cause, so the result is empty
// without a second attempt.
std::optional<Json> tryParseOverflowAsNull(std::string_view text, std::size_t maxDepth) {
    if (auto parsed = tryParse(text, maxDepth)) return parsed;
    std::string rewritten;
    bool changed = false;
    std::size_t copied = 0;
    JsonStringTracker strings;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (strings.inside(c)) continue;
        if (c != '-' && !isAsciiDigit(c)) continue;
        std::size_t end = index;
        // Takes in the longest run of number characters, even a malformed one such as "1-2". The
        // run is judged as a whole, so a part of a broken token is not replaced.
        while (end < text.size() && (isAsciiDigit(text[end]) || text[end] == '-' || text[end] == '+' ||
                                     text[end] == '.' || text[end] == 'e' || text[end] == 'E')) {
            ++end;
        }
        if (overflowsDouble(text.substr(index, end - index))) {
            // copied marks the end of the text already carried over, so everything between two
            // replaced numbers is appended in one piece.
            rewritten.append(text.substr(copied, index - copied));
            rewritten.append("null");
            copied = end;
            changed = true;
        }
        // The loop's own increment then lands right after the token. The skipped characters
        // contain no quote or backslash, so the string tracker misses nothing.
        index = end - 1;
    }
    if (!changed) return std::nullopt;
    rewritten.append(text.substr(copied));
    // The second attempt parses the whole text again, so a document that is also broken elsewhere
    // still gives nothing, and the depth limit still applies.
    return tryParse(rewritten, maxDepth);
}

}  // namespace json
}  // namespace tolvarine
