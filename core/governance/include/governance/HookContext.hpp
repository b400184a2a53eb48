// The facts of one hook point of an agent's work.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Json.hpp"
#include "governance/HookEventName.hpp"
#include "governance/ModelToolPolicy.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct HookContext {
    HookEventName event = HookEventName::beforeToolUse;
    std::optional<AgentRole> role;
    std::optional<ModelToolPolicy> toolPolicy;
    /// Project-relative paths the step touches.
    std::vector<std::string> touchedPaths;
    /// The command's argument vector, executable first.
    std::optional<std::vector<std::string>> command;
    bool remoteResourceRequested = false;

    friend bool operator==(const HookContext&, const HookContext&) = default;
};

void to_json(Json& out, const HookContext& context);
/// Requires "event", "touchedPaths" and "remoteResourceRequested".
void from_json(const Json& in, HookContext& context);

}  // namespace tolvarine
