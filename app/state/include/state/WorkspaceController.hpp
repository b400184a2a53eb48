// The worktree, orchestration, review and sync operations of the state hub: the roster of projects and
// its inspections, the diff review of the current task with its line-anchored comments and the feedback
// they make for a persistent agent.
#pragma once

#include "foundation/Uuid.hpp"
#include "review/DiffPatchLine.hpp"
#include "review/DiffReviewFeedbackBundle.hpp"
#include "review/DiffReviewFeedbackItem.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "state/DiffReviewAnchorCache.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

    // ---- diff review ----
    /// Lines of a file's patch preview at most.
    static constexpr std::int64_t diffPatchLineLimit = 500;
    /// Characters of the review feedback prompt at most.
    static constexpr std::int64_t reviewFeedbackCharacterLimit = 4'000;
    static constexpr std::string_view selectChangedFileMessage = "Select a changed file before adding a review comment";
    static constexpr std::string_view emptyReviewCommentMessage = "Review comment is empty";
    static constexpr std::string_view selectPatchLineMessage =
        "Select a line from the current patch before adding a line comment";
    static constexpr std::string_view reviewCommentResolvedMessage = "Review comment resolved";
    static constexpr std::string_view reviewCommentReopenedMessage = "Review comment reopened";

    explicit WorkspaceController(WorkbenchViewModel& hub) : m_hub(hub) {}
    WorkspaceController(const WorkspaceController&) = delete;
    WorkspaceController& operator=(const WorkspaceController&) = delete;

    // ---- roster ----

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

    // ---- diff review selection and comments ----

    /// Selects the report's first changed file while no file is selected.
    void ensureDiffReviewSelection();

    /// Selects the file (trimmed), clears the line entry and sets the side to general. A changed file of
    /// the report has its patch loaded in the background (at most 500 lines): the patch is shown only
    /// while that file is still selected in the same workspace, so of several loads only the one of the
    /// current selection lands. Any other path leaves no patch and nothing loading.
    void selectDiffReviewFile(std::string_view file);

    /// Fills the line and side entries from a line of the patch: its new-side number for context and
    /// added lines, its old-side number for removed lines, none (file level) for metadata.
    void prepareDiffReviewComment(const DiffPatchLine& line);

    /// Adds a comment on the selected changed file from the entry fields, newest first, saves it and
    /// empties the message entry. A line text that is not a positive decimal number (an optional sign,
    /// then digits only, within 64 bits) or the general side make a file-level comment; a line number
    /// must name a line of the current patch of that file on the chosen side, whose content the comment
    /// is anchored to.
    void addDiffReviewComment();

    /// Resolves an open comment or reopens a resolved one, and saves it; nothing for an unknown id.
    void toggleDiffReviewComment(const Uuid& commentID);

    /// The open comments of the current task on the selected file, in list order, each with its anchor
    /// against the current patch.
    std::vector<DiffReviewFeedbackItem> selectedFileReviewFeedbackItems() const;

    /// How many of those have lost their anchored line.
    std::int64_t staleReviewFeedbackCount() const;

    /// The number a line entry names: an optional "+" or "-" and decimal digits, nothing else, giving a
    /// positive value that fits 64 bits; nothing for any other text.
    static std::optional<std::int64_t> commentLineNumber(std::string_view text);

    // ---- review feedback ----

    /// The persistent sessions of the current task in the selected project that can take a follow-up
    /// now: resumable and not waiting for input.
    std::vector<ExternalAgentSession> diffFeedbackEligibleSessions() const;

    /// Keeps the review-feedback target while it is eligible, else takes the first eligible session,
    /// else none.
    void ensureDiffFeedbackSessionSelection();

    /// Those of `selectedFileReviewFeedbackItems` whose anchor still holds: file-level, current or moved.
    std::vector<DiffReviewFeedbackItem> dispatchableReviewFeedbackItems() const;

    /// The follow-up prompt a send would use now: the dispatchable comments under the task's title, as
    /// many as fit in 4,000 characters.
    DiffReviewFeedbackBundle diffReviewFeedbackBundle() const;

    /// What follows the start of the feedback turn for `bundle` on `session`: each comment the bundle
    /// included is marked as sent to the session now (its count raised by one) and saved, every comment
    /// staying open, and the status line says how many were sent and how many wait for a later turn.
    void recordReviewFeedbackDispatch(const DiffReviewFeedbackBundle& bundle, const ExternalAgentSession& session);

private:
    WorkbenchViewModel& m_hub;
    /// The anchor index of the patch under review, for the computed review lists.
    mutable DiffReviewAnchorCache m_anchorCache;
};

}  // namespace tolvarine
