// One unit of work handed to one agent: the role that does it, the prompt it receives, the model route
// it runs on, and optionally the resolved model binding and the worktree folder it must work in.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "models/ModelRoute.hpp"
#include "models/ResolvedModelBinding.hpp"

#include <optional>
#include <string>

namespace tolvarine {

struct AgentWorkItem {
    /// Fresh for every item.
    Uuid id{};
    AgentRole role = AgentRole::implementer;
    /// The full prompt the agent receives.
    std::string prompt{};
    /// A copy of one row of the route table.
    ModelRoute route{};
    /// Absent unless the maker of the item sets it.
    std::optional<ResolvedModelBinding> modelBinding{};
    /// The managed worktree's folder; absent when the work has none of its own.
    std::optional<std::string> isolatedWorktreePath{};

    friend bool operator==(const AgentWorkItem&, const AgentWorkItem&) = default;
};

/// `modelBinding` and `isolatedWorktreePath` are written only when present and may be missing or null
/// when read; every other key is required.
void to_json(Json& out, const AgentWorkItem& item);
void from_json(const Json& in, AgentWorkItem& item);

}  // namespace tolvarine
