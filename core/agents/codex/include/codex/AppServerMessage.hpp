// What one recorded app-server line holds: a response to a request id, a notification, or neither.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

struct AppServerMessage {
    enum class Kind { response, notification, unknown };

    Kind kind = Kind::unknown;
    /// Present for a response only.
    std::optional<std::int64_t> id;
    /// Present for a notification only.
    std::optional<std::string> method;

    static AppServerMessage response(std::int64_t id);
    static AppServerMessage notification(std::string method);
    static AppServerMessage unknown();

    /// Classifies one recorded line. An "id" that is a number exactly representable as a 64-bit
    /// integer (2 and 2.0, not 2.7, not "2") makes a response, even beside a "method"; otherwise a
    /// string "method" makes a notification; anything else, text that is not a JSON object included,
    /// is unknown. Never fails.
    static AppServerMessage parseLine(std::string_view line);

    friend bool operator==(const AppServerMessage&, const AppServerMessage&) = default;
};

}  // namespace tolvarine
