// One slice of a coding plan: a unit of coding work owned by one agent role, with the paths it may touch,
// the knowledge it should read, its acceptance checks and the slices it waits for.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "planning/CodingSliceKind.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct CodingAgentSlice {
    /// A projected slice carries its planned task's id.
    Uuid id{};
    /// Other slices name this one by its title.
    std::string title{};
    AgentRole role = AgentRole::implementer;
    CodingSliceKind kind = CodingSliceKind::implementation;
    std::string prompt{};
    std::vector<std::string> ownedPaths{};
    /// What the slice should read; for projected slices the knowledge-card identifiers.
    std::vector<std::string> contextTitles{};
    std::vector<std::string> acceptance{};
    /// Titles of the slices of the same plan that must finish first.
    std::vector<std::string> dependsOn{};
    /// The managed worktree the slice runs in, if any.
    std::optional<std::string> isolatedWorktreePath{};

    friend bool operator==(const CodingAgentSlice&, const CodingAgentSlice&) = default;
};

/// Leaves "isolatedWorktreePath" out when absent.
void to_json(Json& out, const CodingAgentSlice& slice);
/// Every other key is required.
void from_json(const Json& in, CodingAgentSlice& slice);

}  // namespace tolvarine
