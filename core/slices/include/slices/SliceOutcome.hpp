// What the work of one slice came to, before the wave loop turns it into the slice's result.
#pragma once

#include "workflow/AgentWorkState.hpp"
#include "workflow/CommandEvidence.hpp"

#include <string>
#include <vector>

namespace tolvarine {

/// Lives for one slice run; never stored.
struct SliceOutcome {
    /// `succeeded`, `failed` or `skipped`.
    AgentWorkState state = AgentWorkState::skipped;
    /// One line that becomes the result's summary.
    std::string summary;
    /// The commands the slice ran, in order.
    std::vector<CommandEvidence> commands;
    std::vector<std::string> skippedChecks;
    std::vector<std::string> residualRisks;

    friend bool operator==(const SliceOutcome&, const SliceOutcome&) = default;
};

}  // namespace tolvarine
