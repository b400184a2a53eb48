// JSON conventions shared by every record: strict typed reads with located errors, optional keys left
// out when absent, compact output that refuses non-finite numbers.
//
// Records keep their keys in declaration order (`Json` is an insertion-ordered document); outputs that
// need sorted keys use dumpSorted. Each record has ADL `to_json(Json&, const T&)` and
// `from_json(const Json&, T&)` beside it, written with the helpers below.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tolvarine {

using Json = nlohmann::ordered_json;

/// A document that does not have the expected shape. `what()` is "path: reason", for example
/// "params.item.durationMs: expected an integer".
class JsonDecodeError : public std::runtime_error {
public:
    JsonDecodeError(std::string path, std::string reason);
    explicit JsonDecodeError(std::string reason) : JsonDecodeError({}, std::move(reason)) {}

    const std::string& path() const { return m_path; }
    const std::string& reason() const { return m_reason; }

    /// The same error one level further out: "key" + "." + path, or "[index]" + path.
    JsonDecodeError under(std::string_view key) const;
    JsonDecodeError underIndex(std::size_t index) const;

private:
    std::string m_path;
    std::string m_reason;
};

/// A value that has no JSON form (a non-finite number).
class JsonEncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Converts between values and JSON. Specialised below for primitives, identifiers, dates,
/// enumerations, optionals, lists and maps; records use their ADL to_json/from_json.
template <typename T, typename Enable = void>
struct JsonCodec {
    static Json encode(const T& value) {
        Json out;
        to_json(out, value);
        return out;
    }
    static T decode(const Json& value);
};

namespace json {

template <typename T>
T decode(const Json& value) {
    return JsonCodec<T>::decode(value);
}

template <typename T>
Json encode(const T& value) {
    return JsonCodec<T>::encode(value);
}

/// Throws JsonDecodeError("expected an object") unless the value is an object.
void requireObject(const Json& value);

/// The member `key` of an object, or null when it is missing (or the value is no object).
const Json* member(const Json& object, std::string_view key);
/// The member `key` when it is an object, else null.
const Json* objectMember(const Json& object, std::string_view key);
/// The member `key` when it is a string, else nothing.
std::optional<std::string> stringMember(const Json& object, std::string_view key);

/// A required key: missing or of the wrong type throws, naming the key.
template <typename T>
T required(const Json& object, std::string_view key) {
    requireObject(object);
    const Json* value = member(object, key);
    if (value == nullptr) throw JsonDecodeError(std::string(key), "missing key");
    try {
        return JsonCodec<T>::decode(*value);
    } catch (const JsonDecodeError& error) {
        throw error.under(key);
    }
}

/// An optional key: missing or null gives nothing; a value of the wrong type throws.
template <typename T>
std::optional<T> optional(const Json& object, std::string_view key) {
    requireObject(object);
    const Json* value = member(object, key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    try {
        return JsonCodec<T>::decode(*value);
    } catch (const JsonDecodeError& error) {
        throw error.under(key);
    }
}

/// A key with a default: missing or null gives `fallback`; a value of the wrong type throws.
template <typename T>
T valueOr(const Json& object, std::string_view key, T fallback) {
    auto value = optional<T>(object, key);
    return value ? std::move(*value) : std::move(fallback);
}

/// Writes the key only when the value is present.
template <typename T>
void setOptional(Json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = JsonCodec<T>::encode(*value);
}

/// Compact text. Throws JsonEncodeError for NaN or infinities anywhere in the document; invalid
/// UTF-8 inside strings is written as U+FFFD. With `escapeSlashes`, "/" is written as "\/".
std::string dump(const Json& value, bool escapeSlashes = false);

/// The length of `dump` of a JSON string holding `text` (quotes and escapes included), computed without
/// writing it.
std::size_t dumpedStringSize(std::string_view text, bool escapeSlashes = false);

/// Compact text with the keys of every object sorted by their UTF-8 bytes.
std::string dumpSorted(const Json& value, bool escapeSlashes = false);

/// Parses text, refusing more than `maxDepth` nested arrays and objects. Throws JsonDecodeError.
Json parse(std::string_view text, std::size_t maxDepth = 512);

/// parse, with nothing in place of an error.
std::optional<Json> tryParse(std::string_view text, std::size_t maxDepth = 512);

/// tryParse for text written by another program: a number too large for a double (1e400) reads as
/// null instead of refusing the whole document, so one unrepresentable value does not hide the rest.
std::optional<Json> tryParseOverflowAsNull(std::string_view text, std::size_t maxDepth = 512);

/// True when the document holds a NaN or an infinity anywhere.
bool containsNonFinite(const Json& value);

/// What `integer` does with a number that has a fraction.
enum class Fraction { refuse, truncate };

/// A JSON number as an integer of type T: integers when they lie in T's range; other numbers only when
/// whole (or, with Fraction::truncate, cut toward zero) and in range. Nothing for NaN, infinities,
/// anything out of range and values that are not numbers, so no conversion is ever undefined.
template <typename T>
std::optional<T> integer(const Json& value, Fraction fraction = Fraction::refuse) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    constexpr auto minimum = std::numeric_limits<T>::min();
    constexpr auto maximum = std::numeric_limits<T>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(maximum)) return std::nullopt;
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if constexpr (std::is_signed_v<T>) {
            if (number < static_cast<std::int64_t>(minimum) || number > static_cast<std::int64_t>(maximum))
                return std::nullopt;
        } else {
            if (number < 0 || static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(maximum))
                return std::nullopt;
        }
        return static_cast<T>(number);
    }
    if (!value.is_number_float()) return std::nullopt;
    double number = value.get<double>();
    if (fraction == Fraction::truncate) number = std::trunc(number);
    if (std::trunc(number) != number) return std::nullopt;
    // The bounds are exact powers of two, so the comparisons are exact; a value must lie in
    // [min, max + 1) to convert. For 64-bit types the lower bound is open too, because a double of
    // exactly -2^63 may stand for a number below the range that was rounded to it.
    const double lower = static_cast<double>(minimum);
    const double upper = std::is_signed_v<T> ? -lower : 2.0 * (static_cast<double>(maximum / 2) + 1.0);
    const bool aboveLower = sizeof(T) >= 8 && std::is_signed_v<T> ? number > lower : number >= lower;
    const bool inRange = aboveLower && number < upper;
    if (!inRange) return std::nullopt;
    return static_cast<T>(number);
}

/// The integer rule for numbers that another program writes: a JSON integer; any other JSON number
/// truncated toward zero; a string of an optional "+" or "-" and decimal digits only. Nothing outside
/// the 64-bit signed range, for booleans and for anything else.
std::optional<std::int64_t> lenientInteger(const Json& value);

}  // namespace json

// ---- codecs -------------------------------------------------------------------------------------

template <typename T, typename Enable>
T JsonCodec<T, Enable>::decode(const Json& value) {
    try {
        T out{};
        from_json(value, out);
        return out;
    } catch (const JsonDecodeError&) {
        throw;
    } catch (const nlohmann::json::exception& error) {
        throw JsonDecodeError(error.what());
    } catch (const UnknownEnumName& error) {
        throw JsonDecodeError(error.what());
    }
}

template <>
struct JsonCodec<Json> {
    static Json encode(const Json& value) { return value; }
    static Json decode(const Json& value) { return value; }
};

template <>
struct JsonCodec<std::string> {
    static Json encode(const std::string& value) { return value; }
    static std::string decode(const Json& value);
};

template <>
struct JsonCodec<bool> {
    static Json encode(bool value) { return value; }
    static bool decode(const Json& value);
};

/// Integers are strict: a fraction, a non-finite number or a value outside the type's range is refused.
template <typename T>
struct JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static Json encode(T value) { return value; }
    static T decode(const Json& value);
};

template <>
struct JsonCodec<double> {
    static Json encode(double value) { return value; }
    static double decode(const Json& value);
};

template <>
struct JsonCodec<Uuid> {
    static Json encode(const Uuid& value) { return value.text(); }
    static Uuid decode(const Json& value);
};

/// Dates are ISO-8601 text with whole seconds. Only the years 1 to 9999 have that form: encoding a
/// date outside them throws JsonEncodeError, and decoding such a text throws JsonDecodeError.
template <>
struct JsonCodec<Date> {
    static Json encode(Date value);
    static Date decode(const Json& value);
};

template <typename E>
struct JsonCodec<E, std::enable_if_t<NamedEnum<E>>> {
    static Json encode(E value) { return std::string(enumName(value)); }
    static E decode(const Json& value) {
        if (!value.is_string()) throw JsonDecodeError("expected a string");
        const auto& text = value.get_ref<const std::string&>();
        if (auto parsed = enumFromName<E>(text)) return *parsed;
        throw JsonDecodeError("unknown " + std::string(EnumTraits<E>::typeName) + " \"" + text + "\"");
    }
};

template <typename T>
struct JsonCodec<std::optional<T>> {
    static Json encode(const std::optional<T>& value) { return value ? JsonCodec<T>::encode(*value) : Json(nullptr); }
    static std::optional<T> decode(const Json& value) {
        if (value.is_null()) return std::nullopt;
        return JsonCodec<T>::decode(value);
    }
};

template <typename T>
struct JsonCodec<std::vector<T>> {
    static Json encode(const std::vector<T>& values) {
        Json out = Json::array();
        for (const auto& value : values) out.push_back(JsonCodec<T>::encode(value));
        return out;
    }
    static std::vector<T> decode(const Json& value) {
        if (!value.is_array()) throw JsonDecodeError("expected an array");
        std::vector<T> out;
        out.reserve(value.size());
        std::size_t index = 0;
        for (const auto& element : value) {
            try {
                out.push_back(JsonCodec<T>::decode(element));
            } catch (const JsonDecodeError& error) {
                throw error.underIndex(index);
            }
            ++index;
        }
        return out;
    }
};

template <typename T>
struct JsonCodec<std::map<std::string, T>> {
    static Json encode(const std::map<std::string, T>& values) {
        Json out = Json::object();
        for (const auto& [key, value] : values) out[key] = JsonCodec<T>::encode(value);
        return out;
    }
    static std::map<std::string, T> decode(const Json& value) {
        if (!value.is_object()) throw JsonDecodeError("expected an object");
        std::map<std::string, T> out;
        for (auto it = value.begin(); it != value.end(); ++it) {
            try {
                out.emplace(it.key(), JsonCodec<T>::decode(it.value()));
            } catch (const JsonDecodeError& error) {
                throw error.under(it.key());
            }
        }
        return out;
    }
};

template <typename T>
T JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>::decode(const Json& value) {
    if (auto number = json::integer<T>(value)) return *number;
    if (!value.is_number()) throw JsonDecodeError("expected an integer");
    if (value.is_number_float() && std::trunc(value.get<double>()) != value.get<double>())
        throw JsonDecodeError("expected an integer");
    throw JsonDecodeError("integer out of range");
}

// ---- ADL hooks so that `Json j = value;` and `j.get<T>()` work for the shared types -----------------

inline void to_json(Json& out, const Uuid& value) {
    out = value.text();
}
inline void from_json(const Json& in, Uuid& value) {
    value = JsonCodec<Uuid>::decode(in);
}

template <NamedEnum E>
void to_json(Json& out, E value) {
    out = std::string(enumName(value));
}

template <NamedEnum E>
void from_json(const Json& in, E& value) {
    value = JsonCodec<E>::decode(in);
}

}  // namespace tolvarine

template <>
struct nlohmann::adl_serializer<tolvarine::Date> {
    static void to_json(tolvarine::Json& out, const tolvarine::Date& value) {
        out = tolvarine::JsonCodec<tolvarine::Date>::encode(value);
    }
    static void from_json(const tolvarine::Json& in, tolvarine::Date& value) {
        value = tolvarine::JsonCodec<tolvarine::Date>::decode(in);
    }
};
