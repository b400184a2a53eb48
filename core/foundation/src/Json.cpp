#include "foundation/Json.hpp"

#include <cmath>

namespace tolvarine {

JsonDecodeError::JsonDecodeError(std::string path, std::string reason)
    : std::runtime_error(path.empty() ? reason : path + ": " + reason), m_path(std::move(path)), m_reason(std::move(reason)) {}

JsonDecodeError JsonDecodeError::under(std::string_view key) const {
    std::string path(key);
    if (!m_path.empty()) {
        if (m_path.front() != '[') path.push_back('.');
        path.append(m_path);
    }
    return JsonDecodeError(std::move(path), m_reason);
}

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
    if (!value.is_number()) throw JsonDecodeError("expected a number");
    return value.get<double>();
}

Uuid JsonCodec<Uuid>::decode(const Json& value) {
    if (!value.is_string()) throw JsonDecodeError("expected a UUID string");
    if (auto parsed = Uuid::parse(value.get_ref<const std::string&>())) return *parsed;
    throw JsonDecodeError("invalid UUID \"" + value.get<std::string>() + "\"");
}

Date JsonCodec<Date>::decode(const Json& value) {
    if (!value.is_string()) throw JsonDecodeError("expected an ISO-8601 date string");
    if (auto parsed = parseIso8601(value.get_ref<const std::string&>())) return *parsed;
    throw JsonDecodeError("invalid ISO-8601 date \"" + value.get<std::string>() + "\"");
}

namespace json {

void requireObject(const Json& value) {
    if (!value.is_object()) throw JsonDecodeError("expected an object");
}

const Json* member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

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

namespace {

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
    auto text = value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    return escapeSlashes ? escapeSlashesIn(std::move(text)) : text;
}

std::string dumpSorted(const Json& value, bool escapeSlashes) {
    if (containsNonFinite(value)) throw JsonEncodeError("Unable to encode a non-finite number as JSON.");
    auto text = sortedCopy(value).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    return escapeSlashes ? escapeSlashesIn(std::move(text)) : text;
}

Json parse(std::string_view text, std::size_t maxDepth) {
    // Measure nesting first so that a hostile document is refused before it is built.
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                throw JsonDecodeError("JSON nesting deeper than " + std::to_string(maxDepth) + " levels");
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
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

}  // namespace json
}  // namespace tolvarine
