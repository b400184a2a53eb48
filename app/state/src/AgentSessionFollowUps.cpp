// Follow-ups of persistent external agents: sent now to an idle agent, or queued while it runs and
// dispatched one at a time after each turn that completed normally; restored into the draft for review;
// and the supervisor snapshot of every agent's checkpoint and every queued item.
#include "state/AgentSessionController.hpp"

#include "StoreSaves.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "governance/PolicyContext.hpp"
#include "sessions/ExternalFollowUpQueuePolicy.hpp"
#include "sessions/SupervisorCoordinatorError.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace tolvarine {
namespace {

// Fixed texts for the status line. Content checks and supervisor errors bring their own wording,
// which is shown unchanged.
constexpr std::string_view cannotAcceptMessage = "This external agent session cannot accept a follow-up";
constexpr std::string_view supervisorBlockedMessage =
    "Persistent Supervisor work is blocked until the local state store is available";
constexpr std::string_view queueNotRunningMessage =
    "Follow-ups can only be queued while this external agent is running";
constexpr std::string_view dispatchedKeptMessage =
    "A dispatched follow-up remains checkpointed until its turn reaches a terminal state";
constexpr std::string_view removedMessage = "Removed queued follow-up";
constexpr std::string_view restoreNeedsThreadMessage =
    "A resumable persistent thread is required before restoring this queued follow-up";
constexpr std::string_view clearDraftMessage = "Clear the current follow-up draft before restoring the queued item";
constexpr std::string_view nothingQueuedMessage = "This session has no queued follow-up to restore";
constexpr std::string_view checkpointMissingMessage = "The persisted Supervisor checkpoint is unavailable";
constexpr std::string_view restoredMessage = "Restored the next queued follow-up for review; send remains explicit";
constexpr std::string_view dispatchPausedMessage =
    "Queued follow-up paused because the persistent session could not resume";

}  // namespace

// A session without an entry and one with an empty draft give the same result, so callers need not
// tell them apart.
std::string AgentSessionController::replyDraft(const Uuid& sessionID) const {
    const auto& drafts = m_hub.state().externalAgentReplyDrafts;
    const auto found = drafts.find(sessionID);
    return found == drafts.end() ? std::string() : found->second;
}

// Clearing a draft stores an empty text and keeps the entry; replyDraft reads that as no draft.
void AgentSessionController::setReplyDraft(const Uuid& sessionID, std::string text) {
    m_hub.update<WorkbenchField::externalAgentReplyDrafts>([&](auto& drafts) { drafts[sessionID] = std::move(text); });
}

// Replaces the agent's whole queue. An empty list removes the entry, so lookups can treat a
// missing entry as nothing queued. Only the state changes here; the methods that edit a queue save
// the supervisor snapshot as a separate step.
void AgentSessionController::writeQueue(const Uuid& sessionID, std::vector<SupervisorQueueItem> items) {
    m_hub.update<WorkbenchField::queuedExternalAgentFollowUps>([&](auto& queues) {
        if (items.empty()) {
            queues.erase(sessionID);
        } else {
            queues[sessionID] = std::move(items);
        }
    });
}

// The counterpart of queueExternalAgentFollowUp: this one needs an agent that can resume and has
// no task in progress, and starts its next turn at once.
void AgentSessionController::sendExternalAgentFollowUp(const Uuid& sessionID) {
    const auto* session = externalSession(sessionID);
    if (session == nullptr || !session->canResume() || externalSessionTasks.contains(sessionID)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(cannotAcceptMessage));
        return;
    }
    const auto draft = replyDraft(sessionID);
    if (const auto issue = ExternalFollowUpQueuePolicy::contentValidationIssue(draft)) {
        m_hub.set<WorkbenchField::statusMessage>(*issue);
        return;
    }
    // The start overwrites the held record, so the arguments are taken from a copy.
    const auto copy = *session;
    const auto started = startExternalAgentSession(copy.projectPath, copy.role, copy.projectID, copy.worktreeID,
                                                   copy.id, trimmed(draft), std::nullopt);
    // The draft is cleared only after an accepted start, so a refused message stays in the editor.
    if (!started) return;
    setReplyDraft(sessionID, {});
    // A compatible-endpoint agent reads its key and history before sending: a refusal then gives the text back.
    if (const auto turn = m_externalTurns.find(sessionID); turn != m_externalTurns.end() && !turn->second.turn) {
        // A null turn in the entry means that nothing has gone out yet, as with the placeholder
        // startCompatibleTurn leaves while it waits. The draft in the state is already empty, so
        // the text is kept here from the local copy.
        m_unsentFollowUps[sessionID] = trimmed(draft);
    }
}

// Accepts a message only while the agent runs. The item goes to the end of that agent's queue and
// waits for startNextQueuedExternalAgentFollowUpIfEligible, which takes items from the front.
void AgentSessionController::queueExternalAgentFollowUp(const Uuid& sessionID) {
    if (m_hub.state().stateStoreErrorMessage || !m_hub.hasStore()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(supervisorBlockedMessage));
        return;
    }
    const auto* session = externalSession(sessionID);
    if (session == nullptr || !isExternalSessionRunning(sessionID)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(queueNotRunningMessage));
        return;
    }
    const auto& queues = m_hub.state().queuedExternalAgentFollowUps;
    const auto found = queues.find(sessionID);
    // A copy, so its size still gives the old length after the queue is written. With two items
    // waiting, the message at the end says "Queued follow-up 3".
    const auto current = found == queues.end() ? std::vector<SupervisorQueueItem>() : found->second;
    const auto draft = replyDraft(sessionID);
    if (const auto issue = ExternalFollowUpQueuePolicy::queueValidationIssue(draft, current.size())) {
        m_hub.set<WorkbenchField::statusMessage>(*issue);
        return;
    }
    // The coordinator is given the items of every agent, not just those of this one.
    std::vector<SupervisorQueueItem> everyItem;
    for (const auto& [id, items] : queues) everyItem.insert(everyItem.end(), items.begin(), items.end());
    SupervisorQueueItem item;
    // Nothing has been written at this point, so an error leaves both the queue and the draft as
    // they were.
    try {
        item = m_hub.services().supervisorCoordinator.enqueue(draft, sessionID, everyItem, m_hub.now());
    } catch (const std::exception& error) {
        m_hub.set<WorkbenchField::statusMessage>(error.what());
        return;
    }
    // Taken now because session points into the state, which several calls below change before the
    // message is built.
    const auto name = session->name;
    auto items = current;
    items.push_back(std::move(item));
    writeQueue(sessionID, std::move(items));
    setReplyDraft(sessionID, {});
    persistSupervisorSnapshot();
    m_hub.pipeline().refreshAdvancedCapabilities();
    m_hub.set<WorkbenchField::statusMessage>("Queued follow-up " + std::to_string(current.size() + 1) + " for " + name +
                                             "; it runs only after normal completion");
}

// An unknown session, queue or item is ignored without a message, so a repeated removal does
// nothing.
void AgentSessionController::removeQueuedExternalAgentFollowUp(const Uuid& sessionID, const Uuid& followUpID) {
    const auto& queues = m_hub.state().queuedExternalAgentFollowUps;
    const auto found = queues.find(sessionID);
    if (externalSession(sessionID) == nullptr || found == queues.end()) return;
    auto items = found->second;
    const auto item = std::find_if(items.begin(), items.end(),
                                   [&](const SupervisorQueueItem& held) { return held.id == followUpID; });
    if (item == items.end()) return;
    // This item belongs to a turn that has been started. It stays until that turn ends, when the
    // dispatcher either erases it or pauses it according to the outcome.
    if (item->state == SupervisorQueueItemState::dispatching) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(dispatchedKeptMessage));
        return;
    }
    items.erase(item);
    writeQueue(sessionID, std::move(items));
    persistSupervisorSnapshot();
    m_hub.pipeline().refreshAdvancedCapabilities();
    m_hub.set<WorkbenchField::statusMessage>(std::string(removedMessage));
}

// Moves the front item back into the draft without sending it. Items behind it keep their order,
// and a later one cannot be restored ahead of it.
void AgentSessionController::restoreNextQueuedExternalAgentFollowUp(const Uuid& sessionID) {
    const auto* session = externalSession(sessionID);
    if (session == nullptr || !session->canResume() || externalSessionTasks.contains(sessionID)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(restoreNeedsThreadMessage));
        return;
    }
    // A draft of blanks only counts as empty and is overwritten by the restored text.
    if (!trimmed(replyDraft(sessionID)).empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(clearDraftMessage));
        return;
    }
    const auto& queues = m_hub.state().queuedExternalAgentFollowUps;
    const auto found = queues.find(sessionID);
    if (found == queues.end() || found->second.empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(nothingQueuedMessage));
        return;
    }
    auto items = found->second;
    const auto first = items.front();
    // A stopped item must first be rearmed in the supervisor snapshot; one that is merely queued
    // skips this and goes straight to the draft.
    if (first.state == SupervisorQueueItemState::paused || first.state == SupervisorQueueItemState::needsAttention) {
        const auto& snapshot = m_hub.state().supervisorSnapshot;
        if (!snapshot) {
            m_hub.set<WorkbenchField::statusMessage>(std::string(checkpointMissingMessage));
            return;
        }
        const auto& services = m_hub.services();
        // The policy is evaluated afresh for the agent's role and folder, so the rearm rests on
        // the present decision and not on the one in force when the item was queued.
        const auto decision =
            services.localPolicyEngine.evaluate(PolicyContext::make(PolicyAction::commandExecute, session->role),
                                                std::filesystem::path(session->projectPath), m_hub.now());
        try {
            // The new snapshot is computed before it is stored, so an error from rearm leaves the
            // held one unchanged.
            m_hub.set<WorkbenchField::supervisorSnapshot>(services.supervisorCoordinator.rearm(
                first.id, *snapshot, decision, SupervisorCoordinator::fileSystem(), m_hub.now()));
        } catch (const std::exception& error) {
            const auto reason = SupervisorCoordinator::pauseReasonAfterFailedRearm(error);
            try {
                // Computed before any write: if this throws too, the state, the queue and the
                // store all stay as they are.
                auto marked =
                    services.supervisorCoordinator.markNeedsAttention(first.id, reason, *snapshot, m_hub.now());
                m_hub.set<WorkbenchField::supervisorSnapshot>(marked);
                // The queue's own item gets the same reason as the snapshot, so the two agree. It
                // remains at the front and the draft is not touched.
                items.front().requireAttention(reason, m_hub.now());
                writeQueue(sessionID, items);
                enqueueStoreSave(m_hub, "saveSupervisorSnapshot",
                                 [marked](LocalSQLiteStore& store) { store.saveSupervisorSnapshot(marked); });
            } catch (const std::exception&) {
                // The item is not in the snapshot: only the error is told.
            }
            // Reached whether or not the marking worked. The text is that of the failed rearm,
            // since the inner handler does not name its own error.
            m_hub.set<WorkbenchField::statusMessage>(error.what());
            return;
        }
    }
    // The text was copied into first beforehand, so it can still go into the draft once the item
    // is erased and the list moved away.
    items.erase(items.begin());
    writeQueue(sessionID, std::move(items));
    setReplyDraft(sessionID, first.text);
    persistSupervisorSnapshot();
    m_hub.pipeline().refreshAdvancedCapabilities();
    m_hub.set<WorkbenchField::statusMessage>(std::string(restoredMessage));
}

// Settles the front item whose turn has ended, then may dispatch the next. Take a queue of A
// dispatching and B queued: if the turn completed, A is erased and B is marked and started; if it
// failed, A is paused and B waits behind it. A paused front item holds back the rest until it is
// restored or removed.
void AgentSessionController::startNextQueuedExternalAgentFollowUpIfEligible(const Uuid& sessionID) {
    const auto* session = externalSession(sessionID);
    const auto& queues = m_hub.state().queuedExternalAgentFollowUps;
    const auto found = queues.find(sessionID);
    if (session == nullptr || found == queues.end()) return;
    auto items = found->second;
    const auto status = session->status();
    const auto now = m_hub.now();
    if (!items.empty() && items.front().state == SupervisorQueueItemState::dispatching) {
        if (status == CodexAppServerTranscriptStatus::completed) {
            items.erase(items.begin());
        } else {
            // Every status other than completed, cancelled and needsInput becomes failed. That
            // includes idle, which a reopened record still has when its turn ended before anything
            // was sent.
            const auto reason = status == CodexAppServerTranscriptStatus::cancelled ? SupervisorPauseReason::cancelled
                                : status == CodexAppServerTranscriptStatus::needsInput
                                    ? SupervisorPauseReason::needsInput
                                    : SupervisorPauseReason::failed;
            items.front().pause(reason, now);
            writeQueue(sessionID, std::move(items));
            persistSupervisorSnapshot();
            return;
        }
    }
    // All conditions are needed: a normal ending, a thread to continue, and a front item still in
    // the queued state. Without them nothing is sent and control reaches the plain save at the
    // end.
    if (status == CodexAppServerTranscriptStatus::completed && session->persistentThreadID() && !items.empty() &&
        items.front().state == SupervisorQueueItemState::queued) {
        // Session, ID and text are copied because the list is moved into the state below and the
        // start replaces the held record.
        const auto copy = *session;
        const auto itemID = items.front().id;
        const auto text = items.front().text;
        // The mark is written and the snapshot call made before the turn starts, so the item is
        // already known as dispatching when the turn's end brings control back to this method.
        items.front().state = SupervisorQueueItemState::dispatching;
        items.front().pauseReason.reset();
        items.front().updatedAt = now;
        writeQueue(sessionID, std::move(items));
        persistSupervisorSnapshot();
        // Passing the item's text as an override labels it as a user follow-up in the prompt and
        // puts it through the content check again.
        const auto started = startExternalAgentSession(copy.projectPath, copy.role, copy.projectID, copy.worktreeID,
                                                       copy.id, text, std::nullopt);
        if (!started) {
            // The queue is read again because the start may have changed the state, and the item
            // is found by ID, not by position. It is paused, not erased, so its text can still be
            // restored.
            const auto& held = m_hub.state().queuedExternalAgentFollowUps;
            if (const auto queue = held.find(sessionID); queue != held.end()) {
                auto paused = queue->second;
                for (auto& item : paused) {
                    if (item.id == itemID) item.pause(SupervisorPauseReason::resumeFailed, m_hub.now());
                }
                writeQueue(sessionID, std::move(paused));
            }
            persistSupervisorSnapshot();
            m_hub.set<WorkbenchField::statusMessage>(std::string(dispatchPausedMessage));
            return;
        }
        m_hub.workspace().updateCrossProjectPlanStatus(false);
        m_hub.set<WorkbenchField::statusMessage>("Running the next queued follow-up for " + copy.name);
        return;
    }
    // Reached when nothing was dispatched. It records the removal of a completed item, and an
    // empty list drops the agent's entry.
    writeQueue(sessionID, std::move(items));
    persistSupervisorSnapshot();
}

// Builds a snapshot and returns it without storing it. Sessions and queues come from the caller,
// so they can differ from those in the state; the previous snapshot, task run, project path and
// worktrees are read from the state.
SupervisorSnapshot AgentSessionController::makeSupervisorSnapshot(
    const std::vector<ExternalAgentSession>& sessions, const WorkbenchFollowUpQueues& queuedFollowUps) const {
    const auto& state = m_hub.state();
    std::vector<SupervisorQueueItem> items;
    // The queues are joined into one list. Items of one agent stay in their dispatch order.
    for (const auto& [sessionID, queue] : queuedFollowUps) items.insert(items.end(), queue.begin(), queue.end());
    const auto& worktrees = state.managedWorktrees;
    // Gives no path both for an agent without a worktree and for one whose worktree is no longer
    // in the list.
    const auto worktreePath = [&worktrees](const ExternalAgentSession& session) -> std::optional<std::string> {
        if (!session.worktreeID) return std::nullopt;
        const auto found = std::find_if(worktrees.begin(), worktrees.end(), [&](const ManagedWorktree& worktree) {
            return worktree.id == *session.worktreeID;
        });
        if (found == worktrees.end()) return std::nullopt;
        return found->path;
    };
    return SupervisorSnapshot::rebuilt(state.supervisorSnapshot, state.taskRun.id, state.selectedProjectPath, sessions,
                                       std::move(items), worktreePath, m_hub.now());
}

}  // namespace tolvarine
