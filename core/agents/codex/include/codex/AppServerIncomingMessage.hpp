// How the live app-server reader sorts one incoming JSON object: a request from the server, a response
// to one of our requests, or a notification.
#pragma once

#include "foundation/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

struct AppServerIncomingMessage {
    enum class Kind { serverRequest, response, notification };

    Kind kind = Kind::notification;
    /// The request's or notification's method; empty for a response.
    std::string method;
    /// The integer id of a response; absent for the other kinds.
    std::optional<std::int64_t> id;
    /// The whole incoming object.
    Json object = Json::object();

    /// In this order: not an object -> nothing; a string "method" beside an "id" of any type -> server
    /// request; an "id" that reads as an integer -> response; a string "method" with an object
    /// "params" -> notification; anything else -> nothing (ignored).
    static std::optional<AppServerIncomingMessage> classify(Json value);

    /// Parses one output line and classifies it. A number too large for a double reads as null, so it
    /// spoils only its own member; text that is not JSON gives nothing.
    static std::optional<AppServerIncomingMessage> parseLine(std::string_view line);

    /// The live reader's integer rule, shared by response ids and token counts: a JSON integer; any
    /// other JSON number truncated toward zero; a string of an optional "+" or "-" and decimal digits
    /// only. Nothing outside the 64-bit signed range, for non-finite numbers, booleans and anything else.
    static std::optional<std::int64_t> integer(const Json& value);

    friend bool operator==(const AppServerIncomingMessage&, const AppServerIncomingMessage&) = default;
};

}  // namespace tolvarine
