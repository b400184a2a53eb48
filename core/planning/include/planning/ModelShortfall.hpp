// Why a planned task has no ready model, in the system's own words: the rejection that decides it and what
// would satisfy the task instead, so that the user learns what to register or pin.
#pragma once

#include "planning/ModelSelectionRecord.hpp"
#include "planning/PlannedTask.hpp"

#include <optional>
#include <string>

namespace tolvarine {

struct ModelShortfall {
    /// The reason code of the deciding rejection, or "no-compatible-model" when no candidate of the task's
    /// role was there to reject.
    std::string reasonCode{};
    /// One sentence of the system's: why, and what the user can register or pin. It ends with the value the
    /// task requires where there is one (a case name or a number of tokens).
    std::string sentence{};

    /// The shortfall of `task`'s selection `record`, or none when its assignment is ready. The deciding
    /// rejection is that of the candidate that came closest: a pinned target's own over the others, a
    /// candidate of the task's role over one of another role, and of those the one rejected by the latest
    /// test of the selection.
    static std::optional<ModelShortfall> of(const ModelSelectionRecord& record, const PlannedTask& task);

    friend bool operator==(const ModelShortfall&, const ModelShortfall&) = default;
};

}  // namespace tolvarine
