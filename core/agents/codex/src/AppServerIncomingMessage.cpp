#include "codex/AppServerIncomingMessage.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace tolvarine {

std::optional<AppServerIncomingMessage> AppServerIncomingMessage::classify(Json value) {
    if (!value.is_object()) return std::nullopt;
    const Json* method = json::member(value, "method");
    const bool hasMethod = method != nullptr && method->is_string();
    const Json* id = json::member(value, "id");

    AppServerIncomingMessage message;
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
    message.object = std::move(value);
    return message;
}

std::optional<AppServerIncomingMessage> AppServerIncomingMessage::parseLine(std::string_view line) {
    auto parsed = json::tryParseOverflowAsNull(line);
    if (!parsed) return std::nullopt;
    return classify(std::move(*parsed));
}

std::optional<std::int64_t> AppServerIncomingMessage::integer(const Json& value) {
    if (value.is_number()) return json::integer<std::int64_t>(value, json::Fraction::truncate);
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // from_chars takes a leading "-" but not a "+", and reports values beyond the range.
    const char* first = text.data() + (text.front() == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    std::int64_t result = 0;
    const auto [end, error] = std::from_chars(first, last, result);
    if (error != std::errc() || end != last) return std::nullopt;
    return result;
}

}  // namespace tolvarine
