// The supervisor's rules over a task's snapshot: queueing a follow-up, pausing what was in flight when the
// application last quit, re-arming a paused follow-up and marking one as needing attention.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Uuid.hpp"
#include "governance/PolicyDecision.hpp"
#include "sessions/SupervisorCoordinatorError.hpp"
#include "sessions/SupervisorPauseReason.hpp"
#include "sessions/SupervisorQueueItem.hpp"
#include "sessions/SupervisorSnapshot.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Holds nothing but the redactor: every operation returns a new value and never changes its input.
/// Where it looks for an item or a checkpoint it takes the first that matches.
class SupervisorCoordinator {
public:
    /// Whether a file or folder exists at the path text, taken as stored (links followed).
    using PathExistence = std::function<bool(const std::string&)>;
    /// The file system's answer.
    static PathExistence fileSystem();

    explicit SupervisorCoordinator(SecretRedactor secretRedactor = {}) : redactor(secretRedactor) {}

    /// A new queued item for the session (not added to `currentItems`). Throws, in this order:
    /// `emptyFollowUp` and `followUpTooLong` for the trimmed text (characters, not bytes), `queueFull` when
    /// the session already holds five items that are not cancelled, `secretBearingFollowUp` when the
    /// redactor finds anything: a secret is refused, never stored redacted.
    SupervisorQueueItem enqueue(std::string_view text, const Uuid& sessionID,
                                const std::vector<SupervisorQueueItem>& currentItems, Date at) const;

    /// Pauses what was in flight when the application quit: idle and running checkpoints (with the first
    /// reason of missing project, missing thread, missing worktree, app relaunch), queued and dispatching
    /// items (app relaunch). Never fails.
    SupervisorSnapshot restoredAfterRelaunch(const SupervisorSnapshot& snapshot, const PathExistence& fileManager,
                                             Date at) const;

    /// The item back in `queued` and its checkpoint and the snapshot `paused`, when the session can still
    /// be resumed and the policy (when given) does not deny it. Throws `queueItemUnavailable`,
    /// `missingThread` (also when the session has no checkpoint), `missingProject`, `missingWorktree` or
    /// `policyDenied` with the decision's explanation.
    SupervisorSnapshot rearm(const Uuid& itemID, const SupervisorSnapshot& in,
                             const std::optional<PolicyDecision>& policyDecision, const PathExistence& fileManager,
                             Date at) const;

    /// The item, its checkpoint when there is one, and the snapshot need attention. Throws
    /// `queueItemUnavailable` for an unknown item.
    SupervisorSnapshot markNeedsAttention(const Uuid& itemID, SupervisorPauseReason reason,
                                          const SupervisorSnapshot& in, Date at) const;

    /// The pause reason recorded for an item whose re-arm threw `error`: the missing folder or thread,
    /// the policy's refusal, and `resumeFailed` for everything else (errors of other types too).
    static SupervisorPauseReason pauseReasonAfterFailedRearm(const std::exception& error);

    SecretRedactor redactor;
};

}  // namespace tolvarine
