// Forgets a persistent external agent session: its row, its encrypted conversation history and the
// supervisor snapshot that no longer names it, stored in one transaction.
#pragma once

#include "sessions/CommittedExternalAgentRemoval.hpp"
#include "sessions/ExternalAgentRemovalPersistenceError.hpp"
#include "sessions/ExternalAgentRemovalStoring.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "sessions/SupervisorSnapshot.hpp"

namespace tolvarine {

class ExternalAgentRemovalCommitter {
public:
    /// Checks, then commits; the first failed check throws and nothing is written: `sessionRunning` for a
    /// running session, `stateStoreUnavailable` without a store, `invalidSupervisorSnapshot` for a
    /// snapshot of another task or one that still holds the session's checkpoint or any of its items. A
    /// failed commit throws `removalCommitFailed` (the store has rolled back). The committer does not
    /// clean the snapshot; the caller rebuilds it without the session.
    CommittedExternalAgentRemoval commit(const ExternalAgentSession& session,
                                         const SupervisorSnapshot& supervisorSnapshot,
                                         ExternalAgentRemovalStoring* store) const;
};

}  // namespace tolvarine
