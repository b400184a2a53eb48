// Why a required plan check failed and what settles it, in the user's words: the Checks & Update Inbox
// shows it on the failed check and on the update proposed for it.
#pragma once

#include "planning/ModelSelectionRecord.hpp"
#include "planning/PlanRevision.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct FailedCheckReason {
    /// Why the check failed: a fixed text. When `tasks` is not empty it ends in ": " and the titles follow it.
    std::string why{};
    /// The planned tasks it is about, by title, in plan order; shown as they stand.
    std::vector<std::string> tasks{};
    /// What settles it: the action to take, a fixed text or the shortfall of a task's model.
    std::string remedy{};

    /// The reason of a failed check of `revision` that gave `reasonCode`, judged on the revision as it is now
    /// (a task settled since is no longer named) with the model choices `selections`. A reason code the
    /// checks do not give gets a reason that names no cause.
    static FailedCheckReason of(std::string_view reasonCode, const PlanRevision& revision,
                                const std::vector<ModelSelectionRecord>& selections);

    /// What the user can register or pin for the first task of `revision` without a ready model under
    /// `selections`; none when every task has one.
    static std::optional<std::string> modelShortfall(const PlanRevision& revision,
                                                     const std::vector<ModelSelectionRecord>& selections);

    friend bool operator==(const FailedCheckReason&, const FailedCheckReason&) = default;
};

}  // namespace tolvarine
