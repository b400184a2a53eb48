// The worktree, orchestration, review and sync operations of the state hub: the roster of projects and
// its inspections, the diff review of the current task with its line-anchored comments and the feedback
// they make for a persistent agent, the task's pull request with its approval-gated remote actions, and
// the cloud sync of the task with its settings.
#pragma once

#include "foundation/SecretReference.hpp"
#include "foundation/Uuid.hpp"
#include "orchestration/CrossProjectCompletionGateKind.hpp"
#include "orchestration/CrossProjectDependencySchedule.hpp"
#include "orchestration/CrossProjectGateAttemptTrigger.hpp"
#include "orchestration/CrossProjectGateResult.hpp"
#include "orchestration/CrossProjectOrchestrationPlan.hpp"
#include "orchestration/ManagedWorktree.hpp"
#include "orchestration/OrchestrationProject.hpp"
#include "review/DiffPatchLine.hpp"
#include "review/DiffReviewFeedbackBundle.hpp"
#include "review/DiffReviewFeedbackItem.hpp"
#include "review/DiffReviewWorkingState.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "state/DiffReviewAnchorCache.hpp"
#include "sync/CloudAccessConfigurationDraftState.hpp"

#include <QMetaObject>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvarine {

class CrossProjectDispatch;
struct PullRequestRecord;
class WorkbenchViewModel;
class WorktreeLifecycleManager;

/// GUI thread only. Writes the roster, review and sync fields of the hub's state.
class WorkspaceController {
public:
    static constexpr std::string_view rosterEditsRefusedMessage =
        "Project-roster edits are disabled while a cross-project plan is running";
    static constexpr std::string_view inspectionRefusedMessage =
        "Project preflight refresh is disabled while a cross-project plan is running";
    static constexpr std::string_view alreadyInRosterMessage = "Project is already in the orchestration roster";
    static constexpr std::string_view dependencyEditsRefusedMessage =
        "Dependency edits are disabled while a cross-project plan is running";
    static constexpr std::string_view gateEditsRefusedMessage =
        "Completion-gate edits are disabled while a cross-project plan is running";
    /// Every roster edit while the stored roster could not be read.
    static constexpr std::string_view rosterUnreadMessage =
        "The project roster could not be read from the local store; roster edits wait until it is read";
    static constexpr std::string_view stopProjectAgentBeforeRemovalMessage =
        "Stop the project's external agent before removing it from the roster";
    static constexpr std::string_view artifactAlreadyConfiguredMessage = "That required artifact is already configured";
    static constexpr std::string_view promptDriftBlockedRunMessage =
        "Task prompt changed before dispatch; restore the original prompt to continue this snapshotted plan.";
    static constexpr std::string_view promptDriftPausedMessage =
        "Cross-project continuation paused because the task prompt changed";
    static constexpr std::string_view gateRecheckUnavailableMessage =
        "This cross-project run is not available for gate recheck";
    static constexpr std::string_view gateRecheckNeedsSessionMessage =
        "Gate recheck requires a completed project session with snapshotted gates";
    /// Follows the project's name when its gates passed but the settled plan is not complete.
    static constexpr std::string_view planStillNeedsAttentionSuffix =
        " gates passed; the cross-project plan still needs attention";
    static constexpr std::string_view noRemediationEvidenceMessage =
        "No resumable failed gate evidence is available for this project";
    static constexpr std::string_view noUsableProjectMessage = "Add and inspect at least one usable Git project";
    static constexpr std::string_view planAlreadyRunningMessage = "A cross-project plan is already running";
    static constexpr std::string_view projectLeftRosterRunMessage =
        "The snapshotted project is no longer available in the local roster.";
    static constexpr std::string_view agentDidNotStartRunMessage = "Agent dispatch did not start.";
    static constexpr std::string_view agentRunningRunMessage = "Persistent project agent is running.";
    static constexpr std::string_view noPausedPlanMessage = "No paused cross-project plan is available to continue";
    static constexpr std::string_view continuationPromptChangedMessage =
        "The task prompt changed; restore the original prompt before continuing this plan";
    static constexpr std::string_view nothingRecoverableMessage =
        "No blocked project has all prerequisites completed yet";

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

    // ---- pull requests ----
    static constexpr std::string_view auditStoreUnavailableMessage =
        "Remote PR work is blocked because its local audit store is unavailable";
    static constexpr std::string_view pullRequestTitleRequiredMessage = "Pull request title is required";
    static constexpr std::string_view preparingPreviewMessage = "Preparing a local-only pull request preview...";
    static constexpr std::string_view previewReadyMessage =
        "Pull request preview ready; push and creation remain stopped until explicit approval";
    static constexpr std::string_view previewRequiredMessage = "Prepare a current pull request preview before approval";
    static constexpr std::string_view approvalExpiredMessage =
        "Pull request approval expired because the preview or policy changed";
    static constexpr std::string_view pushingMessage =
        "Approved once: pushing the reviewed branch and creating the pull request...";
    static constexpr std::string_view commentSyncNeedsPullRequestMessage =
        "Create or restore a pull request before synchronizing comments";
    static constexpr std::string_view commentSyncNotConsumedMessage =
        "Comment synchronization approval could not be consumed";
    static constexpr std::string_view synchronizingMessage = "Approved once: synchronizing bounded review comments...";
    static constexpr std::string_view commentsSynchronizedMessage =
        "Pull request comments synchronized; imported content remains untrusted and local-only";
    /// A synchronisation that published nothing and held nothing back.
    static constexpr std::string_view nothingNewPublishedMessage =
        "No new local review comment to publish; pull request comments were imported and remain untrusted and "
        "local-only";
    /// A synchronisation that published nothing and held comments back begins with this, then the count.
    static constexpr std::string_view nothingPublishedPrefix = "No local review comment was published; ";
    /// What follows the count of the comments held back.
    static constexpr std::string_view blockedAnchorsSuffix = " stale or unavailable local anchor(s) were blocked";
    static constexpr std::string_view checksNeedPullRequestMessage =
        "Create or restore a pull request before refreshing checks";
    static constexpr std::string_view checksNotConsumedMessage = "Check refresh approval could not be consumed";
    static constexpr std::string_view refreshingChecksMessage =
        "Approved once: refreshing normalized pull request checks...";
    static constexpr std::string_view checksRefreshedMessage =
        "Pull request checks refreshed; raw logs were not retained";
    /// What the audit row of a remote step that failed begins with.
    static constexpr std::string_view failedOutcomePrefix = "failed: ";

    // ---- cloud sync ----
    /// The keyring service of the sync secret; the account is the trimmed project id.
    static constexpr std::string_view syncKeychainService = "com.tolvarine.cloud-sync";
    /// The environment variable whose value, when not empty, is the sync secret instead of the keyring item.
    static constexpr std::string_view syncSecretVariable = "TOLVARINE_PROJECT_SECRET";
    static constexpr std::string_view invalidSyncEndpointMessage = "Cloud sync endpoint is not a valid URL";
    static constexpr std::string_view syncSecretSavedMessage =
        "Cloud sync configuration saved; the secret is stored in Keychain";
    static constexpr std::string_view syncSecretNotSavedMessage = "Cloud sync secret could not be saved to Keychain";
    static constexpr std::string_view syncCredentialKeptMessage =
        "Cloud sync configuration saved; existing credential reference is available";
    static constexpr std::string_view syncSecretMissingMessage =
        "Cloud sync endpoint and project ID saved; add a secret to Keychain before syncing";
    static constexpr std::string_view syncWhileBusyMessage = "Wait for the current operation before syncing";
    static constexpr std::string_view syncCredentialUnavailableMessage =
        "Cloud sync credential is unavailable; save it to Keychain or set TOLVARINE_PROJECT_SECRET";
    static constexpr std::string_view checkingRemoteSnapshotMessage = "Checking remote task snapshot before sync...";
    static constexpr std::string_view syncQueuedNotes = "Pull-before-push conflict check is running.";
    /// A residual risk holding this, in any letter case, is settled by a sync that went through.
    static constexpr std::string_view unavailableSyncRiskPhrase = "cloud sync is unavailable";

    // ---- managed worktrees and the combined review ----
    static constexpr std::string_view worktreesAlreadyPlannedMessage =
        "Managed worktrees are already planned for the current task";
    static constexpr std::string_view stopAgentBeforeRemovalMessage =
        "Stop the external agent before removing its worktree";
    static constexpr std::string_view noCombinedReviewBaselineMessage =
        "No recorded baseline is available for combined diff review";
    static constexpr std::string_view reviewingCombinedDiffMessage =
        "Reviewing committed and working changes from the recorded baseline...";
    static constexpr std::string_view combinedReviewNeedsAttentionMessage = "Combined diff review needs attention";

    explicit WorkspaceController(WorkbenchViewModel& hub);
    ~WorkspaceController();
    WorkspaceController(const WorkspaceController&) = delete;
    WorkspaceController& operator=(const WorkspaceController&) = delete;

    // ---- roster ----

    /// Whether a cross-project plan is running: roster edits wait for it.
    bool isCrossProjectPlanRunning() const;

    /// How an inspection runs: `asked` at the window's priority; `behindTheWindow` (the project just opened, which
    /// no one asked to inspect) below it, so that the window builds and fills its views first on busy cores.
    enum class Inspection { asked, behindTheWindow };

    /// Adds the folder (standardised, links resolved) to the roster, saves the entry and starts its
    /// inspection; refused while a plan runs, and answered when the folder is already on the roster.
    /// Sets no status text of its own on success: the inspection reports when it ends.
    void addOrchestrationProject(std::string_view folder, Inspection inspection = Inspection::asked);

    /// Inspects the roster entry in the background (git, documentation, version). Refused while a plan
    /// runs; nothing for an unknown id or one whose inspection is in flight. When it ends in the same
    /// workspace, the entry takes the inspected fields and is saved, and the status line shows its
    /// message (followed by the store's failure while there is one).
    void inspectOrchestrationProject(const Uuid& projectID, Inspection inspection = Inspection::asked);

    // ---- roster edits (WorkspaceRoster.cpp) ----
    //
    // Each is refused while a cross-project plan runs, and while the stored roster could not be read; an id
    // that names no roster entry does nothing. Each changed entry is saved on its own.

    /// Takes the project off the roster (its files stay) and out of the others' dependencies; refused while
    /// its external agent runs.
    void removeOrchestrationProject(const Uuid& projectID);
    /// Adds or removes the first project's dependency on the second, kept in roster order.
    void toggleOrchestrationDependency(const Uuid& projectID, const Uuid& dependencyID);
    /// Adds the preset gate of that kind, or removes every gate of it.
    void toggleOrchestrationGatePreset(const Uuid& projectID, CrossProjectCompletionGateKind kind);
    /// Turns the project's artifact-path draft (checked, then trimmed) into a required-artifact gate.
    void addOrchestrationArtifactGate(const Uuid& projectID);
    /// Removes the gate with that id.
    void removeOrchestrationCompletionGate(const Uuid& projectID, const Uuid& gateID);

    /// The waves of the roster as it is now, at most four projects wide.
    CrossProjectDependencySchedule crossProjectDependencySchedule() const;
    /// The plan's blocked runs that can be continued, while the task prompt is the plan's.
    std::int64_t recoverableCrossProjectCount() const;
    /// Whether the task prompt is still the one the plan was made for (true without a plan or a record).
    bool crossProjectPromptMatches() const;
    /// Blocks the plan's queued runs and sets it to need attention, since the task prompt changed.
    void pauseCrossProjectPlanForPromptDrift(const Uuid& planID);

    // ---- cross-project gates (WorkspaceCrossProjectGates.cpp) ----

    /// Rewrites the status and message of every run of the plan that has an agent session from that
    /// session and the run's gate results, closes the queued runs once the dispatch has finished, settles
    /// the plan's status and saves it. A run whose gates are being evaluated stays verifying. No status text.
    void updateCrossProjectPlanStatus(bool dispatchFinished);
    /// Evaluates in the background, side by side, the snapshotted gates of each given project whose agent
    /// completed (skipping those already under evaluation), and applies each project's results as they
    /// come; `finished` is called once all were applied. Nothing but `finished` when the plan is not `planID`.
    void evaluateCrossProjectCompletionGates(const std::vector<OrchestrationProject>& projects, const Uuid& planID,
                                             CrossProjectGateAttemptTrigger trigger,
                                             std::function<void()> finished = {});
    /// Records one project's gate results as a new attempt on its run, and the run's outcome; saves the plan.
    void applyCrossProjectGateResults(std::vector<CrossProjectGateResult> results, const Uuid& projectID,
                                      const Uuid& planID, CrossProjectGateAttemptTrigger trigger);
    /// Runs the project's snapshotted gates again after its agent completed, behind the model-call gate.
    /// Refused while the plan is active: queued or running runs, or gates under evaluation. A plan that
    /// shows running only because of verifying runs nothing evaluates is accepted.
    void recheckCrossProjectGates(const Uuid& projectID);
    /// Drafts, without sending, the follow-up that lists the project's failed gate evidence for its
    /// resumable agent.
    void prepareCrossProjectGateRemediation(const Uuid& projectID);

    // ---- cross-project runs (WorkspaceCrossProjectRun.cpp) ----

    /// The user's action: snapshots the roster's dependency schedule into a new running plan bound to the
    /// task prompt's fingerprint, saves it and starts its dispatch. Refused for an empty prompt, by the
    /// model-call gate, without a runnable project (the schedule's first issue), and while a plan runs.
    void runAcrossProjects();
    /// Walks the plan's waves in order: before each, the plan is read again (it must still be this one and
    /// running, else the dispatch ends silently) and a changed task prompt pauses it; then the wave's ready
    /// projects each get one persistent implementer agent, the dispatch waits for those agents' turns to
    /// end (never in an event loop of its own), recomputes the plan, has the wave's gates evaluated and
    /// recomputes it again. After the last wave the plan is settled. Nothing when the plan is not `planID`
    /// and running, or a dispatch of it is under way. `finished`, when given, is called on the GUI thread
    /// once this dispatch has ended, however it ended (not when the workspace it started in was left).
    void executeCrossProjectPlan(const Uuid& planID, std::function<void()> finished = {});
    /// The user's action on a paused plan: behind the model-call gate, while the task prompt is still the
    /// plan's, re-arms the blocked runs whose prerequisites completed and dispatches the plan again from
    /// its first wave; completed work is not rerun.
    void continueCrossProjectPlan();
    /// Whether a dispatch started in this workspace is under way.
    bool isCrossProjectDispatchRunning() const;

    // ---- managed worktrees (WorkspaceWorktrees.cpp) ----

    /// Plans, without running git, one worktree for each role of the current task that has none in this
    /// project yet (the chief and the router get none; the implementer alone when no other role is left),
    /// appends and saves them.
    void prepareManagedWorktrees();

    // Each lifecycle step passes the model-call gate first, then runs on the worktree in the background,
    // one step at a time per worktree (a second request is ignored without a word). The returned record
    // replaces the listed one and is kept in the store of the project the step started in, also when a
    // switch drops the rest of its result; a merge with a base revision is followed by the combined review.
    void createManagedWorktree(const Uuid& worktreeID);
    void inspectManagedWorktree(const Uuid& worktreeID);
    void reviewManagedWorktree(const Uuid& worktreeID);
    void commitManagedWorktree(const Uuid& worktreeID);
    void mergeManagedWorktree(const Uuid& worktreeID);

    /// Lists in the background what removing the worktree would delete, or what blocks it, into
    /// `worktreeRemovalPreview`, for the user to confirm. Waits for nothing: ignored while a step runs on
    /// the worktree.
    void prepareWorktreeRemoval(const Uuid& worktreeID);

    /// Removes the worktree, keeping its branch: refused while an external agent works in it, then as any
    /// step. Ignored files go only as the confirmed listing of this worktree showed them; any other entry
    /// blocks the removal.
    void removeManagedWorktree(const Uuid& worktreeID);

    /// Reviews everything changed in the project since the base revision of the task's earliest merged
    /// worktree, else since the baseline the roster recorded for the selected path. Passes the model-call
    /// gate first.
    void reviewCombinedDiff();

    // ---- diff review selection and comments ----

    /// Selects the report's first changed file while no file is selected.
    void ensureDiffReviewSelection();

    /// Selects the file (trimmed), clears the line entry and sets the side to general. A changed file of
    /// the report has its patch loaded in the background (at most 500 lines) from the source the review
    /// shows now (see `diffReviewBaseBranch`), which lands with it: the patch is shown only while that file
    /// is still selected in the same workspace, so of several loads only the one of the current selection
    /// lands. Any other path leaves no patch and nothing loading.
    void selectDiffReviewFile(std::string_view file);

    /// Loads the selected file's patch again, as selecting it would, but keeps the line and side entries
    /// and the patch shown until the new one lands; nothing unless a changed file is selected.
    void reloadDiffFilePatch();

    /// Reads the selected file's patch and the review's source again when the working copy has changed since
    /// they were read: another HEAD or branch, a changed status, the file itself edited, another base for
    /// the review, or, where the review shows the branch's committed change, a base whose commit moved (a
    /// fetch). The check (one `git status`, the base's commit where it matters, and the file's size and time)
    /// and the reload (the merge base and the patch, from what the check read) run in the background, with no
    /// loading state: the patch shown, the line and side entries stay until the new patch lands, which it does
    /// only while the same file is selected and no other load began meanwhile. Nothing without a changed file
    /// selected. Asked while a load or a check is under way, it checks once that one has landed or failed, so
    /// that the review ends on the current state. The window calls it when it is activated again; the pull
    /// request's preview and creation call it when they land.
    void refreshDiffReviewIfChanged();

    /// The base branch whose committed change the diff review shows once the working tree has no change
    /// of its own: the pull request's, else the prepared preview's, else the one the preview would use
    /// (the base branch typed, trimmed, "main" when empty).
    std::string diffReviewBaseBranch() const;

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

    /// Sends the bundle of the selected file's dispatchable comments to the chosen feedback agent as an
    /// explicit follow-up turn of its thread, then records the dispatch on what it included. Refused, with
    /// nothing marked, without an eligible target, without a dispatchable comment (stale anchors are named),
    /// when nothing fits the follow-up limit, and when the start refuses (with the start's own text).
    void sendOpenDiffReviewComments();

    // ---- pull request preparation ----

    /// Builds the local preview of the task's pull request from the title, body (the default body when it
    /// is blank) and base branch being edited, and the push-and-create intent that its one-time approval
    /// must match. Refused without a store to audit the remote step in, with a blank title, and when the
    /// project policy denies pull requests. The preview runs git in the background; it lands only in the
    /// workspace it started in, and leaves a pending intent only while the inputs are still those it was
    /// made from. Editing the title, body or base branch afterwards clears the pending intent, so a pull
    /// request never goes out with a text the preview did not show.
    void preparePullRequest();

    /// The body used when the user's body is blank: the task id, the local gates that passed and
    /// `commentsToSend`, and no text of the task. The preview counts there the task's open review comments a
    /// synchronisation would publish, those whose anchors hold on the diff the pull request is to show.
    std::string defaultPullRequestBody(std::size_t commentsToSend) const;

    /// The pull request's address for "Open GitHub": only an https URL with a host, never another link.
    std::optional<std::string> pullRequestWebURL() const;
    /// `url` when it is an https URL with a host, as GitHub's addresses are; nothing for any other text.
    static std::optional<std::string> gitHubWebAddress(std::string_view url);

    // ---- approval-gated pull request actions ----
    //
    // Each evaluates the project policy afresh, builds its intent, and consumes a one-time approval of it
    // at once; only the consumed approval travels on. The remote step runs in the background, checks the
    // policy again first, and is not stopped by a project switch: it ends, and its pull request record
    // and the audit row of its outcome are written into the store of the project it started in (when the
    // hub had a store then), whatever the hub shows by then. The rest of its result is applied only in the
    // same workspace.

    /// Pushes the previewed branch and creates the pull request, once per preview.
    void approveAndCreatePullRequest();
    /// Publishes the task's open, still anchored comments to the pull request and imports its comments.
    /// The anchors are resolved against the diff the review shows, read afresh against the pull request's
    /// base branch; the selected file's patch read then is shown in its place when no load of it is under
    /// way. `blockedReviewCommentAnchors` then holds the comments it held back, each with its anchor's state.
    void approveAndSynchronizePullRequestComments();
    /// Reads the pull request's checks.
    void approveAndRefreshPullRequestChecks();

    /// Checks in the background what the comment synchronisation and the check refresh check first, the
    /// working copy's origin, branch and HEAD against the pull request, and then calls `then`, or instead shows
    /// why neither could run (a HEAD moved since the push, and the way on). Asks for no approval and writes no
    /// audit. `then` is called at once without a pull request with a number, and never when the workspace
    /// changed meanwhile. The window asks for those approvals only through it.
    void whenPullRequestHeadHolds(std::function<void()> then);

    /// Stops the remote steps still running: the window closes.
    void stopRemoteActions();

    // ---- cloud sync ----

    /// Saves the endpoint and project id (trimmed) to the settings, and a typed secret, exactly as typed,
    /// to the keyring under the trimmed project id, never anywhere else; the typed secret is then emptied.
    /// Refused, with nothing saved, for an endpoint that is not a URL or a configuration the sync would
    /// refuse; a secret the keyring does not take leaves the settings and the typed secret as they were.
    void saveCloudSyncConfiguration();

    /// Syncs the current task once: refused while the hub is busy, for an unusable configuration, and
    /// without a credential. Holds the hub busy (so no switch happens meanwhile), marks the task's sync row
    /// queued and saves the state, then has the signed pull-before-push client compare and upload the task
    /// in the background, and folds its result into the sync row, the verification report (a sync that
    /// went through settles the residual risk of an unavailable sync) and the status line.
    void syncCurrentTask();

    /// Whether the trimmed project id is set and its secret reference resolves: the environment's secret,
    /// else the keyring item. The keyring is asked over D-Bus and may prompt, so the answer is kept for the
    /// project id it was given for and asked again only for another id or after
    /// `refreshSyncCredentialAvailability`; an empty project id never asks.
    bool syncCredentialAvailable() const;
    /// Forgets the kept credential answer: saving the settings does, and the window calls it when it is
    /// activated, since the keyring may have changed meanwhile.
    void refreshSyncCredentialAvailability();

    /// The endpoint parses, the project id is set, the credential is available and the hub is idle.
    bool cloudSyncCanAttempt() const;

    /// How the endpoint and project id being edited relate to those saved (or to the environment's).
    CloudAccessConfigurationDraftState cloudAccessConfigurationDraftState() const;

    /// The environment variable when it holds a secret, else the keyring item of the project id.
    SecretReference syncSecretReference(std::string_view projectID) const;

private:
    friend class CrossProjectDispatch;
    /// One lifecycle step of a worktree: the service, the record as listed, the step's stop token.
    using WorktreeOperation =
        std::function<ManagedWorktree(const WorktreeLifecycleManager&, ManagedWorktree, std::stop_token)>;
    void runWorktreeOperation(const Uuid& worktreeID, WorktreeOperation operation);
    /// Whether the gates of the plan's project are being evaluated in this workspace.
    bool isEvaluatingGates(const Uuid& planID, const Uuid& projectID) const;
    /// A plan running with work under way: queued or running runs, or gates being evaluated.
    bool crossProjectPlanIsActive() const;
    /// Stamps, publishes and saves the plan.
    void replaceCrossProjectPlan(CrossProjectOrchestrationPlan plan);
    /// True, with the status line set, when a roster edit must wait: `whilePlanRuns` while a plan runs.
    bool refuseRosterEdit(std::string_view whilePlanRuns);
    /// Applies `edit` to the roster entry, stamps and saves it, and shows the text `edit` returns.
    void editRosterEntry(const Uuid& projectID, const std::function<std::string(OrchestrationProject&)>& edit);
    /// Takes a step's returned record in place of the listed one, saves it and shows its message.
    void applyWorktreeRecord(ManagedWorktree returned);
    /// The pull request inputs as the user typed them.
    struct PullRequestInputs {
        std::string title;
        std::string body;
        std::string baseBranch;
        friend bool operator==(const PullRequestInputs&, const PullRequestInputs&) = default;
    };
    PullRequestInputs pullRequestInputs() const;
    /// Builds the preview of `title` and `body` in the background; its intent is pending only while the
    /// inputs are still `inputs`.
    void startPullRequestPreview(std::string title, std::string body, PullRequestInputs inputs);
    /// Clears the push-and-create intent once the inputs differ from those its preview was made from.
    void dropIntentOfChangedInputs();
    /// Points the remote comments of the recorded pull request at `record` when it names the same pull request
    /// (a push to it), and saves them.
    void carryReviewCommentsTo(const PullRequestRecord& record);
    /// Starts the load of the selected file's patch, which lands only while `file` is still selected.
    void loadDiffFilePatch(const std::string& file);
    /// What the shown patch and source were read from, in the workspace generation they were read in.
    struct DiffReviewBasis {
        std::string file;
        std::string baseBranch;
        DiffReviewWorkingState workingState;
        std::uint64_t generation = 0;
    };
    /// Takes `basis` as what the shown patch was read from (when git could tell it).
    void keepDiffReviewBasis(const std::string& file, const std::string& baseBranch,
                             std::optional<DiffReviewWorkingState> workingState);
    /// A check or a load of the review has landed or failed: a check asked for meanwhile runs now.
    void checkDiffReviewIfAsked();

    /// The latest dispatch (a child of the hub); one under way keeps a second of its plan from starting.
    QPointer<CrossProjectDispatch> m_dispatch;
    /// The gate evaluations in flight, by plan and project, with the workspace generation they started in.
    std::map<std::pair<Uuid, Uuid>, std::uint64_t> m_gateEvaluations;
    WorkbenchViewModel& m_hub;
    /// The anchor index of the patch under review, for the computed review lists.
    mutable DiffReviewAnchorCache m_anchorCache;
    std::optional<DiffReviewBasis> m_diffReviewBasis;
    /// Every load of a patch that may land, counted: a check's reload lands only when none began after it.
    std::uint64_t m_diffPatchLoads = 0;
    /// The workspace generation a check of the review runs in.
    std::optional<std::uint64_t> m_diffReviewCheck;
    /// A check was asked for while a check or a load ran: it runs once that one has landed.
    bool m_diffReviewCheckAgain = false;
    /// The inputs the pending push-and-create intent was prepared from.
    std::optional<PullRequestInputs> m_intentInputs;
    QMetaObject::Connection m_inputsWatch;
    /// Stops the remote steps; only the window's close does.
    std::stop_source m_remoteActionStop;
    /// The last credential answer and the project id it was given for.
    struct SyncCredentialAnswer {
        std::string projectID;
        bool available = false;
    };
    mutable std::optional<SyncCredentialAnswer> m_syncCredential;
};

}  // namespace tolvarine
