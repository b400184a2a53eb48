/*
 * Converts a chat message to JSON and back; reading expects an object in which both the role and
 * the content are present.
 */
#include "models/OpenAICompatibleMessage.hpp"

namespace tolvarine {

void to_json(Json& out, const OpenAICompatibleMessage& message) {
    out = Json::object();
    out["role"] = message.role;
    out["content"] = message.content;
}

void from_json(const Json& in, OpenAICompatibleMessage& message) {
    json::requireObject(in);
    message.role = json::required<std::string>(in, "role");
    message.content = json::required<std::string>(in, "content");
}

}  // namespace tolvarine
