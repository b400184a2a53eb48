/*
 * Reads Claude Code's printed JSON answer, whose keys are in snake case; each field is optional,
 * so a missing one leaves that field unset.
 */
#include "claude/ClaudeCodePrintResponse.hpp"

namespace tolvarine {

void from_json(const Json& in, ClaudeCodePrintResponse& response) {
    response.type = json::optional<std::string>(in, "type");
    response.subtype = json::optional<std::string>(in, "subtype");
    response.isError = json::optional<bool>(in, "is_error");
    response.result = json::optional<std::string>(in, "result");
    response.sessionID = json::optional<std::string>(in, "session_id");
    response.totalCostUSD = json::optional<double>(in, "total_cost_usd");
}

}  // namespace tolvarine
