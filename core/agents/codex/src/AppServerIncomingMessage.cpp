/*
 * Sorts one JSON message from the app-server into a server request, a response or a notification.
 * parseLine turns the text into JSON and hands it to classify, which keeps the whole object beside
 * the extracted method or id. A line that fits none of the kinds gives nullopt.
 */
#include "codex/AppServerIncomingMessage.hpp"

#include <utility>

namespace tolvarine {

std::optional<AppServerIncomingMessage> AppServerIncomingMessage::classify(Json value) {
    if (!value.is_object()) return std::nullopt;
    const Json* method = json::member(value, "method");
    const bool hasMethod = method != nullptr && method->is_string();
    const Json* id = json::member(value, "id");

    AppServerIncomingMessage message;
    // Any id will do here, even a string or null, because a server request's id is not copied out.
    if (hasMethod && id != nullptr) {
        message.kind = Kind::serverRequest;
        message.method = method->get<std::string>();
    } else if (const auto responseID = id != nullptr ? integer(*id) : std::nullopt) {
        message.kind = Kind::response;
        message.id = responseID;
    } else if (const Json* params = json::member(value, "params");
               hasMethod && params != nullptr && params->is_object()) {
        message.kind = Kind::notification;
        message.method = method->get<std::string>();
    } else {
        return std::nullopt;
    }
    // Moved last, since method and id point into value.
    message.object = std::move(value);
    return message;
}

std::optional<AppServerIncomingMessage> AppServerIncomingMessage::parseLine(std::string_view line) {
    auto parsed = json::tryParseOverflowAsNull(line);
    if (!parsed) return std::nullopt;
    return classify(std::move(*parsed));
}

std::optional<std::int64_t> AppServerIncomingMessage::integer(const Json& value) {
    return json::lenientInteger(value);
}

}  // namespace tolvarine
