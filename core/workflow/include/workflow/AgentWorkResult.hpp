// What came back for one unit of agent work (a coding slice or another role's job): its outcome, a short
// account, the local command it ran and the risks that remain.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "workflow/AgentWorkState.hpp"
#include "workflow/CommandEvidence.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct AgentWorkResult {
    Uuid id;
    /// The work item this result answers.
    Uuid itemID;
    AgentRole role = AgentRole::implementer;
    AgentWorkState state = AgentWorkState::queued;
    std::string summary;
    /// Absent for work that is not a coding slice.
    std::optional<std::string> sliceTitle;
    /// The local command the work ran, if it ran one.
    std::optional<CommandEvidence> command;
    std::vector<std::string> residualRisks;
    Date startedAt;
    Date completedAt;

    friend bool operator==(const AgentWorkResult&, const AgentWorkResult&) = default;
};

/// `sliceTitle` and `command` are written only when present and may be missing or null when read; every
/// other key is required.
void to_json(Json& out, const AgentWorkResult& result);
void from_json(const Json& in, AgentWorkResult& result);

}  // namespace tolvarine
