/*
 * Reduces one transcript line to a response id, a notification method or unknown, without keeping
 * the payload.
 */
#include "codex/AppServerMessage.hpp"

#include "foundation/Json.hpp"

namespace tolvarine {

AppServerMessage AppServerMessage::response(std::int64_t id) {
    AppServerMessage message;
    message.kind = Kind::response;
    message.id = id;
    return message;
}

AppServerMessage AppServerMessage::notification(std::string method) {
    AppServerMessage message;
    message.kind = Kind::notification;
    message.method = std::move(method);
    return message;
}

AppServerMessage AppServerMessage::unknown() {
    return AppServerMessage{};
}

AppServerMessage AppServerMessage::parseLine(std::string_view line) {
    const auto parsed = json::tryParseOverflowAsNull(line);
    // Broken JSON and non-objects give unknown rather than an error.
    if (!parsed || !parsed->is_object()) return unknown();
    // The id is tried before the method, so {"id":2,"method":"x"} becomes response 2; an id that
    // is no integer falls through to the method.
    if (const Json* id = json::member(*parsed, "id")) {
        if (const auto integer = json::integer<std::int64_t>(*id)) return response(*integer);
    }
    if (const Json* method = json::member(*parsed, "method"); method != nullptr && method->is_string()) {
        return notification(method->get<std::string>());
    }
    return unknown();
}

}  // namespace tolvarine
