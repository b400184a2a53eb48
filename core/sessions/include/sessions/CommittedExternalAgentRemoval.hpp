// The result of forgetting a persistent external agent session.
#pragma once

#include "foundation/Uuid.hpp"
#include "sessions/SupervisorSnapshot.hpp"

namespace tolvarine {

/// The forgotten session's id and the snapshot stored in the same transaction.
struct CommittedExternalAgentRemoval {
    Uuid sessionID;
    SupervisorSnapshot supervisorSnapshot;

    friend bool operator==(const CommittedExternalAgentRemoval&, const CommittedExternalAgentRemoval&) = default;
};

}  // namespace tolvarine
