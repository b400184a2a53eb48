// The last known progress of one planned task within one plan revision, as slices run. A checkpoint with
// an attempt keeps its revision from retention.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "planning/PlannedTaskState.hpp"

#include <optional>
#include <string>

namespace tolvarine {

struct TaskCheckpoint {
    Uuid id{};
    /// The workbench task.
    Uuid taskID{};
    Uuid plannedTaskID{};
    Uuid planRevisionID{};
    PlannedTaskState state = PlannedTaskState::queued;
    /// The execution attempt the progress belongs to.
    std::optional<Uuid> attemptID{};
    /// The evidence that settled the state.
    std::optional<std::string> evidenceFingerprint{};
    Date updatedAt{};

    /// Succeeded or failed, whatever the state was, with the evidence and the time; the attempt stays.
    void applyAuthoritativeCompletion(bool succeeded, std::string evidence, Date at);
    /// A running task paused because the workbench quit; any other state is left as it is, its time too.
    void pauseAfterRelaunch(Date at);

    friend bool operator==(const TaskCheckpoint&, const TaskCheckpoint&) = default;
};

/// Leaves "attemptID" and "evidenceFingerprint" out when absent.
void to_json(Json& out, const TaskCheckpoint& checkpoint);
/// Every other key is required; values are taken as stored.
void from_json(const Json& in, TaskCheckpoint& checkpoint);

}  // namespace tolvarine
