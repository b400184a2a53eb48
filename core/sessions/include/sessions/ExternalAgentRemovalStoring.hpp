// The one store write the removal committer makes, which the per-project state store implements; the
// committer sits below the store and so cannot name it.
#pragma once

#include "foundation/Uuid.hpp"

namespace tolvarine {

struct SupervisorSnapshot;

class ExternalAgentRemovalStoring {
public:
    virtual ~ExternalAgentRemovalStoring() = default;

    /// In one transaction: deletes the session's row and its encrypted conversation history (the row of
    /// the same id) and upserts the snapshot. Either all three happen or the call throws and none has;
    /// deleting a row that does not exist is no error.
    virtual void commitExternalAgentRemoval(const Uuid& sessionID, const SupervisorSnapshot& supervisorSnapshot) = 0;

protected:
    ExternalAgentRemovalStoring() = default;
    ExternalAgentRemovalStoring(const ExternalAgentRemovalStoring&) = default;
    ExternalAgentRemovalStoring& operator=(const ExternalAgentRemovalStoring&) = default;
};

}  // namespace tolvarine
