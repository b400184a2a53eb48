// One dispatch of a child run in orchestrated form.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "governance/ExecutionEnvelope.hpp"
#include "governance/OrchestrationAttemptState.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct OrchestrationAttemptRecord {
    std::optional<Uuid> parentRunID;
    Uuid childRunID;
    Uuid attemptID;
    std::int64_t wave = 0;
    std::string idempotencyKey;
    /// Runs that must have completed before this one.
    std::vector<Uuid> dependencyRunIDs;
    OrchestrationAttemptState state = OrchestrationAttemptState::queued;
    Date updatedAt;

    /// Parent, child run, attempt, wave and key from the envelope (which is not kept).
    static OrchestrationAttemptRecord make(const ExecutionEnvelope& envelope, std::vector<Uuid> dependencyRunIDs,
                                           OrchestrationAttemptState state, Date updatedAt);

    /// The attempt's identity.
    const Uuid& id() const { return attemptID; }

    friend bool operator==(const OrchestrationAttemptRecord&, const OrchestrationAttemptRecord&) = default;
};

/// "parentRunID" only when present; every other key required.
void to_json(Json& out, const OrchestrationAttemptRecord& record);
void from_json(const Json& in, OrchestrationAttemptRecord& record);

}  // namespace tolvarine
