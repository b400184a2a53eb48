// The worktree, orchestration, review and sync operations of the state hub: the roster of projects and
// its inspections, and the persistent session that receives review feedback.
#pragma once

#include "foundation/Uuid.hpp"
#include "sessions/ExternalAgentSession.hpp"

#include <string_view>
#include <vector>

namespace tolvarine {

class WorkbenchViewModel;

/// GUI thread only. Writes the roster, review and sync fields of the hub's state.
class WorkspaceController {
public:
    static constexpr std::string_view rosterEditsRefusedMessage =
        "Project-roster edits are disabled while a cross-project plan is running";
    static constexpr std::string_view inspectionRefusedMessage =
        "Project preflight refresh is disabled while a cross-project plan is running";
    static constexpr std::string_view alreadyInRosterMessage = "Project is already in the orchestration roster";

    explicit WorkspaceController(WorkbenchViewModel& hub) : m_hub(hub) {}

    /// Whether a cross-project plan is running: roster edits wait for it.
    bool isCrossProjectPlanRunning() const;

    /// Adds the folder (standardised, links resolved) to the roster, saves the entry and starts its
    /// inspection; refused while a plan runs, and answered when the folder is already on the roster.
    /// Sets no status text of its own on success: the inspection reports when it ends.
    void addOrchestrationProject(std::string_view folder);

    /// Inspects the roster entry in the background (git, documentation, version). Refused while a plan
    /// runs; nothing for an unknown id or one whose inspection is in flight. When it ends in the same
    /// workspace, the entry takes the inspected fields and is saved, and the status line shows its
    /// message (followed by the store's failure while there is one).
    void inspectOrchestrationProject(const Uuid& projectID);

    /// The persistent sessions of the current task in the selected project that can take a follow-up
    /// now: resumable and not waiting for input.
    std::vector<ExternalAgentSession> diffFeedbackEligibleSessions() const;

    /// Keeps the review-feedback target while it is eligible, else takes the first eligible session,
    /// else none.
    void ensureDiffFeedbackSessionSelection();

    /// Brings the current cross-project plan up to date with its sessions' turns; nothing without a plan.
    void updateCrossProjectPlanStatus(bool dispatchFinished);

private:
    WorkbenchViewModel& m_hub;
};

}  // namespace tolvarine
