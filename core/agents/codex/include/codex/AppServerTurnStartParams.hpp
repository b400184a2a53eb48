// The params of a turn/start request as the turn preview shows them: the thread and the input.
#pragma once

#include "codex/AppServerTurnInput.hpp"
#include "foundation/Json.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct AppServerTurnStartParams {
    std::string threadId;
    std::vector<AppServerTurnInput> input;

    friend bool operator==(const AppServerTurnStartParams&, const AppServerTurnStartParams&) = default;
};

void to_json(Json& out, const AppServerTurnStartParams& params);
/// Requires "threadId" and "input".
void from_json(const Json& in, AppServerTurnStartParams& params);

}  // namespace tolvarine
