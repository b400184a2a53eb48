#include "models/CompatibleConversationTurn.hpp"

namespace tolvarine {

void to_json(Json& out, const CompatibleConversationTurn& turn) {
    out = Json::object();
    out["id"] = json::encode(turn.id);
    out["user"] = turn.user;
    out["assistant"] = turn.assistant;
    out["createdAt"] = json::encode(turn.createdAt);
}

void from_json(const Json& in, CompatibleConversationTurn& turn) {
    json::requireObject(in);
    turn.id = json::required<Uuid>(in, "id");
    turn.user = json::required<std::string>(in, "user");
    turn.assistant = json::required<std::string>(in, "assistant");
    turn.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
