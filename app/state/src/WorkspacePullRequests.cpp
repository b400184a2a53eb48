// The workspace controller's pull request: the local preview with the intent its approval must match, and
// the three remote actions, each run only under a one-time approval of exactly what the user confirmed.
#include "CapturedProjectStore.hpp"
#include "StoreSaves.hpp"
#include "foundation/Text.hpp"
#include "foundation/Url.hpp"
#include "governance/PolicyContext.hpp"
#include "review/DiffReviewAnchorIndex.hpp"
#include "review/GitHubPullRequestAdapter.hpp"
#include "review/GitHubPullRequestError.hpp"
#include "review/PullRequestCheckSnapshot.hpp"
#include "review/RemoteActionApproval.hpp"
#include "review/RemoteActionAudit.hpp"
#include "review/RemoteActionIntents.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>

namespace tolvarine {
namespace {

PolicyContext pullRequestPolicyContext(PolicyAction action, AgentRole role) {
    return PolicyContext::make(action, role, {}, std::nullopt, std::nullopt, std::nullopt,
                               std::string(GitHubPullRequestAdapter::gitHubHost));
}

/// What a background step of the pull request gives back to the GUI thread: its value, or the description
/// of its failure.
template <typename Value>
struct PullRequestOutcome {
    std::optional<Value> value;
    std::string failure;
};

template <typename Value, typename Run>
PullRequestOutcome<Value> attemptPullRequestStep(Run&& run) {
    try {
        return {run(), {}};
    } catch (const std::exception& error) {
        // A GitHubPullRequestError's text is the one the user is shown; so is the runner's own.
        return {std::nullopt, error.what()};
    }
}

/// What a remote step takes to its worker, which never touches the hub. The step checks the policy again
/// before the adapter runs, and keeps what must never be lost of its outcome (the pull request record and
/// the audit row) in the store of the project it started in, opened by its path: a project switch closes
/// the hub's writer of that store while the step goes on.
struct RemoteStep {
    std::shared_ptr<const WorkbenchServices> services;
    /// The project the step started in, and its store when the hub had one then.
    CapturedProjectStore store;
    Uuid taskID;
    std::stop_token stop;

    Date now() const { return wholeSeconds(store.clock->now()); }

    /// Throws the approval mismatch when the policy now denies the action, or is no longer the policy the
    /// intent was approved under.
    void recheckPolicy(const RemoteActionIntent& intent, PolicyAction action, AgentRole role) const {
        const auto& engine = services->localPolicyEngine;
        const auto policy = engine.load(store.projectPath);
        const auto decision = engine.evaluate(pullRequestPolicyContext(action, role), policy, now());
        if (decision.effect == PolicyEffect::deny || policy.policyHash != intent.policyHash) {
            throw GitHubPullRequestError::approvalMismatch();
        }
    }

    /// Writes the record, when there is one, and the audit row of `outcome`.
    void keep(const PullRequestRecord* record, const RemoteActionIntent& intent, std::string_view outcome) const {
        const auto audit = RemoteActionAudit::make(Uuid::random(), taskID, intent.kind, intent.fingerprint(),
                                                   intent.policyHash, outcome, now());
        std::vector<std::function<void(LocalSQLiteStore&)>> saves;
        if (record != nullptr)
            saves.emplace_back([&](LocalSQLiteStore& opened) { opened.savePullRequestRecord(*record); });
        saves.emplace_back([&](LocalSQLiteStore& opened) { opened.saveRemoteActionAudit(audit); });
        store.save(saves);
    }

    /// Keeps the outcome of `outcome`: the record `recordOf` gives and the audit text `audit` makes of a
    /// value, or "failed: " and the failure.
    template <typename Value, typename RecordOf, typename Audit>
    void keep(const PullRequestOutcome<Value>& outcome, const RemoteActionIntent& intent, RecordOf recordOf,
              Audit audit) const {
        if (outcome.value) {
            keep(&recordOf(*outcome.value), intent, audit(*outcome.value));
        } else {
            keep(nullptr, intent, std::string(WorkspaceController::failedOutcomePrefix) + outcome.failure);
        }
    }
};

// What comes back from GitHub is kept to the whole second, as the store keeps every date, so that what
// the hub shows is what it restores.
void keepWholeSeconds(std::optional<Date>& date) {
    if (date) date = wholeSeconds(*date);
}
void keepWholeSeconds(PullRequestRecord& record) {
    record.createdAt = wholeSeconds(record.createdAt);
    record.updatedAt = wholeSeconds(record.updatedAt);
    keepWholeSeconds(record.lastCommentSyncAt);
    keepWholeSeconds(record.lastChecksRefreshAt);
}
void keepWholeSeconds(std::vector<RemoteReviewComment>& comments) {
    for (auto& comment : comments) comment.createdAt = wholeSeconds(comment.createdAt);
}
void keepWholeSeconds(std::vector<CheckRunSummary>& checks) {
    for (auto& check : checks) {
        keepWholeSeconds(check.startedAt);
        keepWholeSeconds(check.completedAt);
    }
}

std::vector<DiffReviewComment> openCommentsOfTask(const WorkbenchState& state) {
    std::vector<DiffReviewComment> open;
    std::copy_if(state.diffReviewComments.begin(), state.diffReviewComments.end(), std::back_inserter(open),
                 [&](const DiffReviewComment& comment) {
                     return comment.taskID == state.taskRun.id && comment.state == DiffReviewCommentState::open;
                 });
    return open;
}

using Anchors = std::map<Uuid, DiffReviewAnchorResolution>;

/// The anchors of `comments`, each against the current patch of its file read from the source the review shows
/// with `baseBranch`: with a clean tree, the branch's committed change against that base, which is the diff the
/// pull request's line comments are placed on. `files` are read first, whether a comment names them or not, and
/// the patch of `keptFile` is kept when it was read.
struct AnchoredComments {
    Anchors anchors;
    DiffReviewSource source;
    std::optional<DiffFilePatch> keptPatch;
};
AnchoredComments anchorComments(const WorkbenchServices& services, const std::filesystem::path& projectRoot,
                                const std::string& baseBranch, const std::vector<DiffReviewComment>& comments,
                                std::vector<std::string> files, const std::string& keptFile, std::stop_token stop,
                                const DiffReviewWorkingState* state = nullptr) {
    AnchoredComments anchored;
    const auto& builder = services.diffPatchBuilder;
    for (const auto& comment : comments) {
        if (std::find(files.begin(), files.end(), comment.file) == files.end()) files.push_back(comment.file);
    }
    // A working state the step read just before decides the source without reading it again.
    if (!files.empty())
        anchored.source = state != nullptr ? builder.source(projectRoot, *state, stop)
                                           : builder.source(projectRoot, baseBranch, stop);
    for (const auto& file : files) {
        auto patch = builder.build(projectRoot, file, WorkspaceController::diffPatchLineLimit, stop, anchored.source);
        const DiffReviewAnchorIndex index(patch);
        for (const auto& comment : comments) {
            if (comment.file == file)
                anchored.anchors[comment.id] = services.diffAnchorResolver.resolve(comment, index);
        }
        if (file == keptFile) anchored.keptPatch = std::move(patch);
    }
    return anchored;
}

/// One approval of `intent`, consumed at once: the only way to the proof the adapter asks for. When it
/// cannot be consumed, nothing, and the status line shows `refusal`, or else the error's own text.
std::optional<ConsumedRemoteActionApproval> consumedApprovalOf(WorkbenchViewModel& hub,
                                                               const RemoteActionIntent& intent,
                                                               std::optional<std::string_view> refusal) {
    try {
        auto approval = RemoteActionApproval::make(Uuid::random(), intent, hub.now());
        return approval.consume(intent, hub.now());
    } catch (const std::exception& error) {
        hub.set<WorkbenchField::statusMessage>(refusal ? std::string(*refusal) : std::string(error.what()));
        return std::nullopt;
    }
}

/// The selected project's policy loaded afresh (the hub's published policy stays as it is), and its
/// decision on a pull request action, which is published.
struct FreshPolicyDecision {
    PolicyLoadResult policy;
    PolicyDecision decision;
};
FreshPolicyDecision decideAfresh(WorkbenchViewModel& hub, PolicyAction action, AgentRole role) {
    const auto& engine = hub.services().localPolicyEngine;
    auto policy = engine.load(hub.state().selectedProjectPath);
    auto decision = engine.evaluate(pullRequestPolicyContext(action, role), policy, hub.now());
    hub.set<WorkbenchField::lastPolicyDecision>(decision);
    return {std::move(policy), std::move(decision)};
}

/// The status line after a synchronisation: what it held back, and never "synchronized" when it published
/// nothing.
std::string commentSyncStatus(const PullRequestCommentSyncResult& result) {
    using Controller = WorkspaceController;
    const auto blocked = result.blockedLocalCommentIDs.size();
    const auto blockedCount = std::to_string(blocked) + std::string(Controller::blockedAnchorsSuffix);
    if (result.publishedLocalCommentIDs.empty()) {
        return blocked > 0 ? std::string(Controller::nothingPublishedPrefix) + blockedCount
                           : std::string(Controller::nothingNewPublishedMessage);
    }
    return blocked > 0 ? "Comments synchronized; " + blockedCount
                       : std::string(Controller::commentsSynchronizedMessage);
}

/// A remote step of the hub's current project and task, which only `stop` stops.
RemoteStep remoteStepOf(WorkbenchViewModel& hub, std::stop_token stop) {
    return RemoteStep{hub.sharedServices(), CapturedProjectStore::of(hub), hub.state().taskRun.id, std::move(stop)};
}

}  // namespace

// ---- inputs --------------------------------------------------------------------------------------------

WorkspaceController::WorkspaceController(WorkbenchViewModel& hub) : m_hub(hub) {
    // The workspace's fields write the hub directly, so the edits are seen as the hub reports them.
    m_inputsWatch = QObject::connect(&hub, &WorkbenchViewModel::changed, &hub, [this](const WorkbenchFieldSet& fields) {
        if (fields.intersects({WorkbenchField::pullRequestTitle, WorkbenchField::pullRequestBody,
                               WorkbenchField::pullRequestBaseBranch})) {
            dropIntentOfChangedInputs();
        }
    });
}

WorkspaceController::~WorkspaceController() {
    QObject::disconnect(m_inputsWatch);
}

WorkspaceController::PullRequestInputs WorkspaceController::pullRequestInputs() const {
    const auto& state = m_hub.state();
    return {state.pullRequestTitle, state.pullRequestBody, state.pullRequestBaseBranch};
}

void WorkspaceController::dropIntentOfChangedInputs() {
    const auto& intent = m_hub.state().pendingRemoteActionIntent;
    if (!intent || intent->kind != RemoteActionKind::pushAndCreatePullRequest || !m_intentInputs) return;
    if (pullRequestInputs() == *m_intentInputs) return;
    m_hub.set<WorkbenchField::pendingRemoteActionIntent>(std::nullopt);
    m_intentInputs.reset();
}

// ---- preparation ---------------------------------------------------------------------------------------

std::string WorkspaceController::defaultPullRequestBody(std::size_t commentsToSend) const {
    const auto& state = m_hub.state();
    const auto& commands = state.verificationReport.commands;
    const auto passed = std::count_if(commands.begin(), commands.end(),
                                      [](const CommandEvidence& command) { return command.exitCode == 0; });
    return "Tolvarine governed local candidate.\n\n- Task ID: " + state.taskRun.id.text() +
           "\n- Verification: " + std::to_string(passed) + "/" + std::to_string(commands.size()) +
           " local gate(s) passed\n- Open review comments: " + std::to_string(commentsToSend) +
           "\n\nNo raw task prompt, command output, credential, provider claim, or billing claim is included.";
}

std::optional<std::string> WorkspaceController::pullRequestWebURL() const {
    const auto& record = m_hub.state().pullRequestRecord;
    if (!record || !record->url) return std::nullopt;
    return gitHubWebAddress(*record->url);
}

std::optional<std::string> WorkspaceController::gitHubWebAddress(std::string_view text) {
    // Anything but an https address with a host is not offered: a link opens in the user's browser.
    const auto url = Url::parse(text);
    if (!url || url->scheme() != "https" || url->host().empty()) return std::nullopt;
    return url->text();
}

void WorkspaceController::preparePullRequest() {
    if (!m_hub.hasStore() || m_hub.state().stateStoreErrorMessage) {
        // Every remote step is audited in the store: none is prepared without one.
        m_hub.set<WorkbenchField::statusMessage>(std::string(auditStoreUnavailableMessage));
        return;
    }
    auto title = trimmed(m_hub.state().pullRequestTitle);
    if (title.empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(pullRequestTitleRequiredMessage));
        return;
    }
    auto inputs = pullRequestInputs();
    m_hub.set<WorkbenchField::statusMessage>(std::string(preparingPreviewMessage));
    auto comments = openCommentsOfTask(m_hub.state());
    if (!trimmed(inputs.body).empty() || comments.empty()) {
        auto body = trimmed(inputs.body).empty() ? defaultPullRequestBody(0) : inputs.body;
        startPullRequestPreview(std::move(title), std::move(body), std::move(inputs));
        return;
    }
    // The default body counts the comments a synchronisation would publish: those whose anchors hold on the
    // diff the pull request is to show, the committed change against the base it is to have.
    const std::filesystem::path projectRoot = m_hub.state().selectedProjectPath;
    auto baseBranch = trimmed(inputs.baseBranch);
    if (baseBranch.empty()) baseBranch = "main";
    m_hub.tasks().start<Anchors>(
        [services = m_hub.sharedServices(), projectRoot, baseBranch, comments](std::stop_token stop) {
            return anchorComments(*services, projectRoot, baseBranch, comments, {}, {}, std::move(stop)).anchors;
        },
        [this, title = std::move(title), inputs = std::move(inputs), comments](const Anchors& anchors) mutable {
            const auto publishable = std::count_if(comments.begin(), comments.end(), [&](const auto& comment) {
                return GitHubPullRequestAdapter::isPublishable(comment, anchors);
            });
            startPullRequestPreview(std::move(title), defaultPullRequestBody(static_cast<std::size_t>(publishable)),
                                    std::move(inputs));
        });
}

void WorkspaceController::startPullRequestPreview(std::string title, std::string body, PullRequestInputs inputs) {
    const std::filesystem::path projectRoot = m_hub.state().selectedProjectPath;
    // The policy is read afresh on the worker, before anything else: a policy file may be large, or on a slow disk.
    struct Prepared {
        PolicyLoadResult policy;
        PolicyDecision decision;
        PullRequestOutcome<GitHubPullRequestPreflight> outcome;
    };
    m_hub.tasks().start<Prepared>(
        [services = m_hub.sharedServices(), projectRoot, title = std::move(title), body = std::move(body),
         baseBranch = inputs.baseBranch, now = m_hub.now()](std::stop_token stop) {
            const auto& engine = services->localPolicyEngine;
            Prepared prepared;
            prepared.policy = engine.load(projectRoot);
            prepared.decision = engine.evaluate(
                pullRequestPolicyContext(PolicyAction::remotePullRequestCreate, AgentRole::releaseChecker),
                prepared.policy, now);
            if (prepared.decision.effect == PolicyEffect::deny) return prepared;
            prepared.outcome = attemptPullRequestStep<GitHubPullRequestPreflight>([&] {
                return services->githubPullRequestAdapter.preflight(projectRoot, title, body, baseBranch,
                                                                    std::move(stop));
            });
            return prepared;
        },
        [this, inputs](Prepared prepared) {
            m_hub.publishProjectPolicy(std::move(prepared.policy));
            const auto decision = std::move(prepared.decision);
            m_hub.set<WorkbenchField::lastPolicyDecision>(decision);
            if (decision.effect == PolicyEffect::deny) {
                m_hub.set<WorkbenchField::statusMessage>(decision.explanation);
                return;
            }
            auto& outcome = prepared.outcome;
            const auto& policyHash = decision.policyHash;
            m_intentInputs.reset();
            if (!outcome.value) {
                m_hub.set<WorkbenchField::pullRequestPreflight>(std::nullopt);
                m_hub.set<WorkbenchField::pendingRemoteActionIntent>(std::nullopt);
                m_hub.set<WorkbenchField::statusMessage>(outcome.failure);
                return;
            }
            auto intent = outcome.value->intent(policyHash);
            m_hub.set<WorkbenchField::pullRequestPreflight>(std::move(outcome.value));
            if (pullRequestInputs() != inputs) {
                // Edited while the preview was built: what it shows is no longer what the user typed.
                m_hub.set<WorkbenchField::pendingRemoteActionIntent>(std::nullopt);
                m_hub.set<WorkbenchField::statusMessage>(std::string(previewRequiredMessage));
                return;
            }
            m_intentInputs = inputs;
            m_hub.set<WorkbenchField::pendingRemoteActionIntent>(std::move(intent));
            m_hub.set<WorkbenchField::statusMessage>(std::string(previewReadyMessage));
            // The preview needs a clean tree, so the change under review may have been committed since it
            // was read, and the preview's base is the review's from now on.
            refreshDiffReviewIfChanged();
        });
}

// ---- approval-gated actions ----------------------------------------------------------------------------

void WorkspaceController::stopRemoteActions() {
    m_remoteActionStop.request_stop();
}

void WorkspaceController::approveAndCreatePullRequest() {
    const auto& state = m_hub.state();
    // An edit the change signal has not reported yet counts as well.
    dropIntentOfChangedInputs();
    if (!state.pullRequestPreflight || !state.pendingRemoteActionIntent ||
        state.pendingRemoteActionIntent->kind != RemoteActionKind::pushAndCreatePullRequest) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(previewRequiredMessage));
        return;
    }
    const auto [policy, decision] =
        decideAfresh(m_hub, PolicyAction::remotePullRequestCreate, AgentRole::releaseChecker);
    const auto intent = *state.pendingRemoteActionIntent;
    const auto preview = *state.pullRequestPreflight;
    if (decision.effect == PolicyEffect::deny || policy.policyHash != intent.policyHash ||
        preview.intent(policy.policyHash).fingerprint() != intent.fingerprint()) {
        m_hub.set<WorkbenchField::pendingRemoteActionIntent>(std::nullopt);
        m_intentInputs.reset();
        m_hub.set<WorkbenchField::statusMessage>(std::string(approvalExpiredMessage));
        return;
    }
    const auto authorization = consumedApprovalOf(m_hub, intent, std::nullopt);
    if (!authorization) return;
    // Cleared before anything runs: one preview is pushed and created at most once.
    m_hub.set<WorkbenchField::pendingRemoteActionIntent>(std::nullopt);
    m_intentInputs.reset();
    m_hub.set<WorkbenchField::statusMessage>(std::string(pushingMessage));

    m_hub.tasks().start<PullRequestOutcome<PullRequestCreationResult>>(
        [step = remoteStepOf(m_hub, m_remoteActionStop.get_token()), preview, intent,
         authorization = *authorization](std::stop_token) {
            auto outcome = attemptPullRequestStep<PullRequestCreationResult>([&] {
                step.recheckPolicy(intent, PolicyAction::remotePullRequestCreate, AgentRole::releaseChecker);
                auto result = step.services->githubPullRequestAdapter.createPullRequest(
                    step.taskID, preview, intent, authorization, step.store.projectPath, step.stop);
                keepWholeSeconds(result.record);
                return result;
            });
            step.keep(
                outcome, intent, [](const PullRequestCreationResult& result) -> const auto& { return result.record; },
                [](const PullRequestCreationResult& result) { return result.message; });
            return outcome;
        },
        [this](PullRequestOutcome<PullRequestCreationResult> outcome) {
            if (!outcome.value) {
                m_hub.set<WorkbenchField::statusMessage>(outcome.failure);
                return;
            }
            auto& result = *outcome.value;
            carryReviewCommentsTo(result.record);
            m_hub.set<WorkbenchField::pullRequestRecord>(result.record);
            // Saved again behind the writer's queue, so that it stays the newest record of the task.
            enqueueRecordSave(m_hub, "savePullRequestRecord", &LocalSQLiteStore::savePullRequestRecord, result.record);
            m_hub.set<WorkbenchField::statusMessage>(result.message);
            // The review is taken against the pull request's base from now on, on the commit it was pushed with.
            refreshDiffReviewIfChanged();
        });
}

void WorkspaceController::carryReviewCommentsTo(const PullRequestRecord& record) {
    const auto& previous = m_hub.state().pullRequestRecord;
    if (!previous || previous->id == record.id || !previous->isSamePullRequest(record)) return;
    // A push to the open pull request is a record of its own; the comments are still that pull request's.
    auto comments = m_hub.state().remoteReviewComments;
    for (auto& comment : comments) {
        if (comment.pullRequestRecordID != previous->id) continue;
        comment.pullRequestRecordID = record.id;
        enqueueRecordSave(m_hub, "saveRemoteReviewComment", &LocalSQLiteStore::saveRemoteReviewComment, comment);
    }
    m_hub.set<WorkbenchField::remoteReviewComments>(std::move(comments));
}

void WorkspaceController::whenPullRequestHeadHolds(std::function<void()> then) {
    const auto& state = m_hub.state();
    if (!state.pullRequestRecord || !state.pullRequestRecord->number) {
        // The operation refuses on its own.
        then();
        return;
    }
    m_hub.tasks().start<PullRequestOutcome<bool>>(
        [services = m_hub.sharedServices(), record = *state.pullRequestRecord,
         projectRoot = std::filesystem::path(state.selectedProjectPath)](std::stop_token stop) {
            return attemptPullRequestStep<bool>([&] {
                services->githubPullRequestAdapter.validateCurrentHEAD(record, projectRoot, std::move(stop));
                return true;
            });
        },
        [this, then = std::move(then)](PullRequestOutcome<bool> outcome) {
            if (!outcome.value) {
                m_hub.set<WorkbenchField::statusMessage>(outcome.failure);
                return;
            }
            then();
        });
}

void WorkspaceController::approveAndSynchronizePullRequestComments() {
    const auto& state = m_hub.state();
    if (!state.pullRequestRecord || !state.pullRequestRecord->number) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(commentSyncNeedsPullRequestMessage));
        return;
    }
    const auto [policy, decision] =
        decideAfresh(m_hub, PolicyAction::remotePullRequestCommentSync, AgentRole::reviewer);
    if (decision.effect == PolicyEffect::deny) {
        m_hub.set<WorkbenchField::statusMessage>(decision.explanation);
        return;
    }
    auto comments = openCommentsOfTask(state);
    const auto record = *state.pullRequestRecord;
    const auto intent =
        RemoteActionIntents::commentSynchronization(record, comments, policy.policyHash, Uuid::random(), m_hub.now());
    const auto authorization = consumedApprovalOf(m_hub, intent, commentSyncNotConsumedMessage);
    if (!authorization) return;
    m_hub.set<WorkbenchField::statusMessage>(std::string(synchronizingMessage));

    // First the anchors of the comments against the current patch of each file, from the source the
    // review shows: with a clean tree, the branch's committed change against the pull request's base, which
    // is the diff the comments are placed on. That is local work of this workspace: a switch stops it, the
    // remote step never starts, and the spent approval is audited as cancelled in the project it was given in.
    struct Anchored {
        /// Its kept patch is the one read for the file selected when the step began, when that is a changed
        /// file or a comment named it.
        AnchoredComments read;
        /// What the working copy was then.
        std::optional<DiffReviewWorkingState> workingState;
    };
    const std::filesystem::path projectRoot = state.selectedProjectPath;
    const auto selected = state.selectedDiffFile;
    const bool selectedChanged =
        state.diffReviewReport &&
        std::find(state.diffReviewReport->changedFiles.begin(), state.diffReviewReport->changedFiles.end(), selected) !=
            state.diffReviewReport->changedFiles.end();
    m_hub.tasks().start<Anchored>(
        [services = m_hub.sharedServices(), projectRoot, comments, intent, selected, selectedChanged,
         baseBranch = record.baseBranch, audit = remoteStepOf(m_hub, std::stop_token())](std::stop_token stop) {
            Anchored anchored;
            std::vector<std::string> files;
            // The review is read again whatever it showed: a commit since may have changed its source.
            if (selectedChanged) {
                files.push_back(selected);
                anchored.workingState =
                    services->diffPatchBuilder.workingState(projectRoot, selected, baseBranch, stop);
            }
            anchored.read = anchorComments(*services, projectRoot, baseBranch, comments, std::move(files), selected,
                                           stop, anchored.workingState ? &*anchored.workingState : nullptr);
            if (stop.stop_requested()) {
                audit.keep(nullptr, intent,
                           std::string(failedOutcomePrefix) + GitHubPullRequestError::cancelled().errorDescription());
            }
            return anchored;
        },
        [this, record, comments, intent, selected, baseBranch = record.baseBranch,
         authorization = *authorization](Anchored anchored) {
            // The patch just read is the one the comments were placed on: the review shows it, so that no
            // comment reads as current there while the synchronisation holds it back. A load under way
            // lands after it anyway.
            if (anchored.read.keptPatch && m_hub.state().selectedDiffFile == selected &&
                !m_hub.state().isDiffPatchLoading) {
                ++m_diffPatchLoads;
                keepDiffReviewBasis(selected, baseBranch, std::move(anchored.workingState));
                m_hub.set<WorkbenchField::diffFilePatch>(std::move(anchored.read.keptPatch));
                m_hub.set<WorkbenchField::diffPatchSource>(anchored.read.source);
            }
            auto anchors = std::move(anchored.read.anchors);
            // Why each comment the synchronisation holds back is held back, for its row.
            WorkbenchAnchorStateByID anchorStates;
            for (const auto& [id, anchor] : anchors) anchorStates.emplace(id, anchor.state);
            // A comment added, changed, resolved or reopened since the approval ends the run.
            if (RemoteActionIntents::commentPayloadDigest(openCommentsOfTask(m_hub.state())) != intent.payloadDigest) {
                const auto failure = GitHubPullRequestError::approvalMismatch().errorDescription();
                enqueueRecordSave(m_hub, "saveRemoteActionAudit", &LocalSQLiteStore::saveRemoteActionAudit,
                                  RemoteActionAudit::make(Uuid::random(), m_hub.state().taskRun.id, intent.kind,
                                                          intent.fingerprint(), intent.policyHash,
                                                          std::string(failedOutcomePrefix) + failure, m_hub.now()));
                m_hub.set<WorkbenchField::statusMessage>(failure);
                return;
            }
            m_hub.tasks().start<PullRequestOutcome<PullRequestCommentSyncResult>>(
                [step = remoteStepOf(m_hub, m_remoteActionStop.get_token()), record, comments,
                 anchors = std::move(anchors), existing = m_hub.state().remoteReviewComments, intent,
                 authorization](std::stop_token) {
                    auto outcome = attemptPullRequestStep<PullRequestCommentSyncResult>([&] {
                        step.recheckPolicy(intent, PolicyAction::remotePullRequestCommentSync, AgentRole::reviewer);
                        auto result = step.services->githubPullRequestAdapter.synchronizeComments(
                            record, comments, anchors, existing, intent, authorization, step.store.projectPath,
                            step.stop);
                        keepWholeSeconds(result.record);
                        keepWholeSeconds(result.comments);
                        return result;
                    });
                    step.keep(
                        outcome, intent,
                        [](const PullRequestCommentSyncResult& result) -> const auto& { return result.record; },
                        [](const PullRequestCommentSyncResult& result) {
                            return "synchronized " + std::to_string(result.comments.size()) +
                                   " bounded comment record(s); blocked " +
                                   std::to_string(result.blockedLocalCommentIDs.size()) + " stale item(s)";
                        });
                    return outcome;
                },
                [this,
                 anchorStates = std::move(anchorStates)](PullRequestOutcome<PullRequestCommentSyncResult> outcome) {
                    if (!outcome.value) {
                        m_hub.set<WorkbenchField::statusMessage>(outcome.failure);
                        return;
                    }
                    auto& result = *outcome.value;
                    WorkbenchAnchorStateByID blocked;
                    for (const auto& id : result.blockedLocalCommentIDs) {
                        const auto found = anchorStates.find(id);
                        blocked.emplace(
                            id, found != anchorStates.end() ? found->second : DiffReviewAnchorState::unavailable);
                    }
                    m_hub.set<WorkbenchField::pullRequestRecord>(result.record);
                    m_hub.set<WorkbenchField::remoteReviewComments>(result.comments);
                    m_hub.set<WorkbenchField::blockedReviewCommentAnchors>(std::move(blocked));
                    enqueueRecordSave(m_hub, "savePullRequestRecord", &LocalSQLiteStore::savePullRequestRecord,
                                      result.record);
                    for (const auto& comment : result.comments) {
                        enqueueRecordSave(m_hub, "saveRemoteReviewComment", &LocalSQLiteStore::saveRemoteReviewComment,
                                          comment);
                    }
                    m_hub.set<WorkbenchField::statusMessage>(commentSyncStatus(result));
                });
        });
}

void WorkspaceController::approveAndRefreshPullRequestChecks() {
    const auto& state = m_hub.state();
    if (!state.pullRequestRecord || !state.pullRequestRecord->number) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(checksNeedPullRequestMessage));
        return;
    }
    const auto [policy, decision] =
        decideAfresh(m_hub, PolicyAction::remotePullRequestChecksRead, AgentRole::releaseChecker);
    if (decision.effect == PolicyEffect::deny) {
        m_hub.set<WorkbenchField::statusMessage>(decision.explanation);
        return;
    }
    const auto record = *state.pullRequestRecord;
    const auto intent = RemoteActionIntents::checkRefresh(record, policy.policyHash, Uuid::random(), m_hub.now());
    const auto authorization = consumedApprovalOf(m_hub, intent, checksNotConsumedMessage);
    if (!authorization) return;
    m_hub.set<WorkbenchField::statusMessage>(std::string(refreshingChecksMessage));

    using Refreshed = std::pair<PullRequestRecord, std::vector<CheckRunSummary>>;
    m_hub.tasks().start<PullRequestOutcome<Refreshed>>(
        [step = remoteStepOf(m_hub, m_remoteActionStop.get_token()), record, intent,
         authorization = *authorization](std::stop_token) {
            auto outcome = attemptPullRequestStep<Refreshed>([&] {
                step.recheckPolicy(intent, PolicyAction::remotePullRequestChecksRead, AgentRole::releaseChecker);
                auto result = step.services->githubPullRequestAdapter.refreshChecks(record, intent, authorization,
                                                                                    step.store.projectPath, step.stop);
                keepWholeSeconds(result.first);
                keepWholeSeconds(result.second);
                return result;
            });
            step.keep(
                outcome, intent, [](const Refreshed& result) -> const auto& { return result.first; },
                [](const Refreshed& result) {
                    return "refreshed " + std::to_string(result.second.size()) + " normalized check(s)";
                });
            return outcome;
        },
        [this](PullRequestOutcome<Refreshed> outcome) {
            if (!outcome.value) {
                m_hub.set<WorkbenchField::statusMessage>(outcome.failure);
                return;
            }
            auto& [refreshed, checks] = *outcome.value;
            m_hub.set<WorkbenchField::pullRequestRecord>(refreshed);
            m_hub.set<WorkbenchField::pullRequestChecks>(checks);
            enqueueRecordSave(m_hub, "savePullRequestRecord", &LocalSQLiteStore::savePullRequestRecord, refreshed);
            enqueueRecordSave(m_hub, "savePullRequestCheckSnapshot", &LocalSQLiteStore::savePullRequestCheckSnapshot,
                              PullRequestCheckSnapshot{Uuid::random(), refreshed.id, checks, m_hub.now()});
            m_hub.set<WorkbenchField::statusMessage>(std::string(checksRefreshedMessage));
        });
}

}  // namespace tolvarine
