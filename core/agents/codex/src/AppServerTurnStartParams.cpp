/*
 * Converts the turn's thread id and input list to and from JSON, with both keys required on
 * reading.
 */
#include "codex/AppServerTurnStartParams.hpp"

namespace tolvarine {

void to_json(Json& out, const AppServerTurnStartParams& params) {
    out = Json::object();
    out["threadId"] = params.threadId;
    out["input"] = json::encode(params.input);
}

void from_json(const Json& in, AppServerTurnStartParams& params) {
    params.threadId = json::required<std::string>(in, "threadId");
    params.input = json::required<std::vector<AppServerTurnInput>>(in, "input");
}

}  // namespace tolvarine
