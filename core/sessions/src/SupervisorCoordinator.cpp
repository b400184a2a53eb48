// The supervisor rules: queueing, the relaunch pause, re-arming and marking for attention.
#include "sessions/SupervisorCoordinator.hpp"

#include "foundation/Paths.hpp"
#include "sessions/ExternalFollowUpQueuePolicy.hpp"

#include <algorithm>

namespace tolvarine {

using ItemState = SupervisorQueueItemState;
using LifecycleState = SupervisorLifecycleState;
using CoordinatorCase = SupervisorCoordinatorError::Case;

// An empty path counts as missing without asking the file system.
SupervisorCoordinator::PathExistence SupervisorCoordinator::fileSystem() {
    return [](const std::string& path) { return !path.empty() && pathExists(path); };
}

namespace {

// The pointer leads into the snapshot's own vector, so it holds only until items are added or
// removed there. The same goes for the checkpoint lookup below.
SupervisorQueueItem* findSupervisorItem(SupervisorSnapshot& snapshot, const Uuid& itemID) {
    const auto match = std::find_if(snapshot.queueItems.begin(), snapshot.queueItems.end(),
                                    [&](const auto& item) { return item.id == itemID; });
    return match == snapshot.queueItems.end() ? nullptr : &*match;
}

SupervisorSessionCheckpoint* findSupervisorCheckpoint(SupervisorSnapshot& snapshot, const Uuid& sessionID) {
    const auto match = std::find_if(snapshot.sessions.begin(), snapshot.sessions.end(),
                                    [&](const auto& checkpoint) { return checkpoint.sessionID == sessionID; });
    return match == snapshot.sessions.end() ? nullptr : &*match;
}

// An empty identity counts as none.
bool lacksThreadIdentity(const SupervisorSessionCheckpoint& checkpoint) {
    return !checkpoint.persistentThreadID || checkpoint.persistentThreadID->empty();
}

}  // namespace

// Checks the text, then the room in the queue, then secrets, and throws at the first failure. The
// new item is returned, not added to `currentItems`; that is left to the caller.
SupervisorQueueItem SupervisorCoordinator::enqueue(std::string_view text, const Uuid& sessionID,
                                                   const std::vector<SupervisorQueueItem>& currentItems,
                                                   Date at) const {
    const auto normalized = ExternalFollowUpQueuePolicy::normalizedText(text);
    // Only the presence of an issue is used, not its message. The policy knows two content issues,
    // so text that is not empty must be too long; a third check there would need its own case
    // here.
    if (auto issue = ExternalFollowUpQueuePolicy::contentValidationIssue(normalized)) {
        throw SupervisorCoordinatorError(normalized.empty() ? CoordinatorCase::emptyFollowUp
                                                            : CoordinatorCase::followUpTooLong);
    }
    // Each session has its own limit. Cancelled items free their place, while items in any other
    // state, paused ones included, keep theirs.
    const auto held = std::count_if(currentItems.begin(), currentItems.end(), [&](const auto& item) {
        return item.sessionID == sessionID && item.state != ItemState::cancelled;
    });
    if (static_cast<std::size_t>(held) >= ExternalFollowUpQueuePolicy::maximumItems)
        throw SupervisorCoordinatorError(CoordinatorCase::queueFull);
    // Text with a secret is refused, not stored in redacted form, so an accepted item carries what
    // was entered, apart from trimming.
    if (redactor.redact(normalized).status != RedactionStatus::clean)
        throw SupervisorCoordinatorError(CoordinatorCase::secretBearingFollowUp);
    return SupervisorQueueItem(Uuid::random(), sessionID, normalized, ItemState::queued, std::nullopt, at, at);
}

// Turns a stored snapshot into one in which nothing goes on by itself: active sessions and waiting
// items come back paused, and each item needs `rearm` to be queued again. The input is left
// unchanged.
SupervisorSnapshot SupervisorCoordinator::restoredAfterRelaunch(const SupervisorSnapshot& snapshot,
                                                                const PathExistence& fileManager, Date at) const {
    auto restored = snapshot;
    if (!restored.sessions.empty()) {
        restored.state = LifecycleState::paused;
        for (auto& checkpoint : restored.sessions) {
            // Sessions that are already paused or need attention keep their state, reason and
            // time, so the relaunch does not hide an earlier cause.
            if (checkpoint.state != LifecycleState::idle && checkpoint.state != LifecycleState::running) continue;
            SupervisorPauseReason reason = SupervisorPauseReason::appRelaunch;
            // The first thing missing gives the reason, in the order project, thread, worktree:
            // with both the project folder and the thread gone the reason is missingProject. A
            // session without a worktree path skips the last check.
            if (!fileManager(checkpoint.projectPath)) {
                reason = SupervisorPauseReason::missingProject;
            } else if (lacksThreadIdentity(checkpoint)) {
                reason = SupervisorPauseReason::missingThread;
            } else if (checkpoint.worktreePath && !fileManager(*checkpoint.worktreePath)) {
                reason = SupervisorPauseReason::missingWorktree;
            }
            checkpoint.state = LifecycleState::paused;
            checkpoint.pauseReason = reason;
            checkpoint.updatedAt = at;
        }
    } else {
        // Without sessions the queue decides: left-over items mean paused, an empty queue means
        // idle.
        restored.state = restored.queueItems.empty() ? LifecycleState::idle : LifecycleState::paused;
    }
    // Items get appRelaunch even when their session was given a more precise reason above. An item
    // caught while dispatching is paused as well, and is not put back to queued.
    for (auto& item : restored.queueItems) {
        if (item.state == ItemState::queued || item.state == ItemState::dispatching)
            item.pause(SupervisorPauseReason::appRelaunch, at);
    }
    restored.updatedAt = at;
    return restored;
}

// Queues a paused item again once its session is found usable. Every check throws before the first
// change, and the changes go to a copy, so after a refusal the caller's snapshot is as it was.
SupervisorSnapshot SupervisorCoordinator::rearm(const Uuid& itemID, const SupervisorSnapshot& in,
                                                const std::optional<PolicyDecision>& policyDecision,
                                                const PathExistence& fileManager, Date at) const {
    auto snapshot = in;
    auto* item = findSupervisorItem(snapshot, itemID);
    if (item == nullptr) throw SupervisorCoordinatorError(CoordinatorCase::queueItemUnavailable);
    auto* checkpoint = findSupervisorCheckpoint(snapshot, item->sessionID);
    // An item whose session has no checkpoint is refused as missingThread, the same as a
    // checkpoint without an identity.
    if (checkpoint == nullptr) throw SupervisorCoordinatorError(CoordinatorCase::missingThread);
    if (!fileManager(checkpoint->projectPath)) throw SupervisorCoordinatorError(CoordinatorCase::missingProject);
    if (lacksThreadIdentity(*checkpoint)) throw SupervisorCoordinatorError(CoordinatorCase::missingThread);
    if (checkpoint->worktreePath && !fileManager(*checkpoint->worktreePath))
        throw SupervisorCoordinatorError(CoordinatorCase::missingWorktree);
    // Only an explicit deny stops the item; no decision, or one with another effect, lets it
    // through.
    if (policyDecision && policyDecision->effect == PolicyEffect::deny)
        throw SupervisorCoordinatorError::policyDenied(policyDecision->explanation);

    // The item becomes queued, but the session and the supervisor are set to paused without a
    // reason: re-arming alone does not set anything running.
    item->rearm(at);
    checkpoint->state = LifecycleState::paused;
    checkpoint->pauseReason.reset();
    checkpoint->updatedAt = at;
    snapshot.state = LifecycleState::paused;
    snapshot.updatedAt = at;
    return snapshot;
}

// Marks the item, its session and the whole supervisor. Unlike `rearm`, it accepts an item whose
// session has no checkpoint and then marks the other two.
SupervisorSnapshot SupervisorCoordinator::markNeedsAttention(const Uuid& itemID, SupervisorPauseReason reason,
                                                             const SupervisorSnapshot& in, Date at) const {
    auto snapshot = in;
    auto* item = findSupervisorItem(snapshot, itemID);
    if (item == nullptr) throw SupervisorCoordinatorError(CoordinatorCase::queueItemUnavailable);
    item->requireAttention(reason, at);
    if (auto* checkpoint = findSupervisorCheckpoint(snapshot, item->sessionID)) {
        checkpoint->state = LifecycleState::needsAttention;
        checkpoint->pauseReason = reason;
        checkpoint->updatedAt = at;
    }
    snapshot.state = LifecycleState::needsAttention;
    snapshot.updatedAt = at;
    return snapshot;
}

// Translates a failure of `rearm` into a reason that fits `markNeedsAttention`. An exception of
// another type becomes resumeFailed.
SupervisorPauseReason SupervisorCoordinator::pauseReasonAfterFailedRearm(const std::exception& error) {
    const auto* refusal = dynamic_cast<const SupervisorCoordinatorError*>(&error);
    if (refusal == nullptr) return SupervisorPauseReason::resumeFailed;
    switch (refusal->failure()) {
        case CoordinatorCase::missingProject:
            return SupervisorPauseReason::missingProject;
        case CoordinatorCase::missingThread:
            return SupervisorPauseReason::missingThread;
        case CoordinatorCase::missingWorktree:
            return SupervisorPauseReason::missingWorktree;
        case CoordinatorCase::policyDenied:
            return SupervisorPauseReason::policyDenied;
        // Takes in the refusals without a pause reason of their own, such as queueItemUnavailable.
        default:
            return SupervisorPauseReason::resumeFailed;
    }
}

}  // namespace tolvarine
