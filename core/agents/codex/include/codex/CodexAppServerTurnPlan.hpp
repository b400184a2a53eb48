// The preview of the four JSON-RPC lines that open one Codex turn, for display only; never stored
// inside another record.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct CodexAppServerTurnPlan {
    /// Fresh per plan, so two plans of the same turn are unequal.
    Uuid id;
    std::optional<std::string> model;
    /// The working folder's file path.
    std::string cwd;
    /// The turn's prompt, unchanged.
    std::string prompt;
    /// initialize, initialized, thread/start, turn/start: one compact JSON line each.
    std::vector<std::string> messages;

    friend bool operator==(const CodexAppServerTurnPlan&, const CodexAppServerTurnPlan&) = default;
};

/// "model" only when present.
void to_json(Json& out, const CodexAppServerTurnPlan& plan);
/// Requires "id", "cwd", "prompt" and "messages"; a missing or null "model" is absent.
void from_json(const Json& in, CodexAppServerTurnPlan& plan);

}  // namespace tolvarine
