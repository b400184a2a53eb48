// The attempts of orchestrated child runs, and whether a new dispatch may go ahead.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "governance/ExecutionEnvelope.hpp"
#include "governance/OrchestrationAttemptRecord.hpp"

#include <vector>

namespace tolvarine {

class ExecutionOrchestrationLedger {
public:
    explicit ExecutionOrchestrationLedger(std::vector<OrchestrationAttemptRecord> attempts);

    /// Every attempt recorded, in recording order.
    const std::vector<OrchestrationAttemptRecord>& attempts() const { return m_attempts; }

    /// False when an attempt with the envelope's idempotency key is running or completed, or when a
    /// dependency's latest attempt (by `updatedAt`, then recording order) is not completed or missing.
    bool canDispatch(const ExecutionEnvelope& envelope, const std::vector<Uuid>& dependencyRunIDs) const;

    /// Replaces the attempt with the same attempt id in place, or appends the record.
    void record(const OrchestrationAttemptRecord& attempt);

    /// Every running attempt becomes paused as of `date`; the others and the order are unchanged.
    void pauseRunningAfterRelaunch(Date date);

    friend bool operator==(const ExecutionOrchestrationLedger&, const ExecutionOrchestrationLedger&) = default;

private:
    std::vector<OrchestrationAttemptRecord> m_attempts;
};

/// {"attempts": [...]}; the key is required.
void to_json(Json& out, const ExecutionOrchestrationLedger& ledger);
void from_json(const Json& in, ExecutionOrchestrationLedger& ledger);

}  // namespace tolvarine

template <>
struct tolvarine::JsonCodec<tolvarine::ExecutionOrchestrationLedger> {
    static Json encode(const ExecutionOrchestrationLedger& ledger) {
        Json out;
        to_json(out, ledger);
        return out;
    }
    static ExecutionOrchestrationLedger decode(const Json& value);
};
