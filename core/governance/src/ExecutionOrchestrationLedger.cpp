/*
 * Keeps the attempts made at orchestrated child runs and decides from them whether a new envelope
 * may start. The attempts live in one vector that record updates, pauseRunningAfterRelaunch
 * rewrites and canDispatch reads. Its order matters, because it settles which of two attempts with
 * equal times counts as the later. The JSON form holds the attempts alone.
 */
#include "governance/ExecutionOrchestrationLedger.hpp"

#include <algorithm>
#include <map>

namespace tolvarine {

ExecutionOrchestrationLedger::ExecutionOrchestrationLedger(std::vector<OrchestrationAttemptRecord> attempts)
    : m_attempts(std::move(attempts)) {}

// An attempt that is running or completed claims its idempotency key, so the same work is not
// started twice. A paused attempt leaves the key free.
bool ExecutionOrchestrationLedger::canDispatch(const ExecutionEnvelope& envelope,
                                               const std::vector<Uuid>& dependencyRunIDs) const {
    for (const auto& attempt : m_attempts) {
        if (attempt.idempotencyKey == envelope.idempotencyKey &&
            (attempt.state == OrchestrationAttemptState::running ||
             attempt.state == OrchestrationAttemptState::completed)) {
            return false;
        }
    }

    // Each child run's state is that of its latest attempt; equal times go to the one recorded last.
    std::vector<const OrchestrationAttemptRecord*> byTime;
    byTime.reserve(m_attempts.size());
    for (const auto& attempt : m_attempts) byTime.push_back(&attempt);
    std::stable_sort(byTime.begin(), byTime.end(),
                     [](const auto* left, const auto* right) { return left->updatedAt < right->updatedAt; });
    std::map<Uuid, OrchestrationAttemptState> latest;
    // Attempts come oldest first, so later ones overwrite earlier ones: completed at time 5 and
    // paused at time 9 leaves the child paused.
    for (const auto* attempt : byTime) latest[attempt->childRunID] = attempt->state;

    // A dependency without an attempt blocks the dispatch, while an empty dependency list lets it
    // through.
    return std::all_of(dependencyRunIDs.begin(), dependencyRunIDs.end(), [&](const Uuid& dependency) {
        const auto it = latest.find(dependency);
        return it != latest.end() && it->second == OrchestrationAttemptState::completed;
    });
}

void ExecutionOrchestrationLedger::record(const OrchestrationAttemptRecord& attempt) {
    const auto it = std::find_if(m_attempts.begin(), m_attempts.end(),
                                 [&](const auto& existing) { return existing.attemptID == attempt.attemptID; });
    // Replacing in place keeps the attempt's position in the vector, and with it its rank among
    // equal times.
    if (it != m_attempts.end()) {
        *it = attempt;
    } else {
        m_attempts.push_back(attempt);
    }
}

// Pausing releases the idempotency keys these attempts held, so canDispatch can accept the same
// work again.
void ExecutionOrchestrationLedger::pauseRunningAfterRelaunch(Date date) {
    for (auto& attempt : m_attempts) {
        if (attempt.state != OrchestrationAttemptState::running) continue;
        attempt.state = OrchestrationAttemptState::paused;
        attempt.updatedAt = date;
    }
}

void to_json(Json& out, const ExecutionOrchestrationLedger& ledger) {
    out = Json::object();
    out["attempts"] = json::encode(ledger.attempts());
}

void from_json(const Json& in, ExecutionOrchestrationLedger& ledger) {
    ledger = ExecutionOrchestrationLedger(json::required<std::vector<OrchestrationAttemptRecord>>(in, "attempts"));
}

// Library exceptions become JsonDecodeError here, whereas from_json lets them through unchanged.
ExecutionOrchestrationLedger JsonCodec<ExecutionOrchestrationLedger>::decode(const Json& value) {
    try {
        return ExecutionOrchestrationLedger(json::required<std::vector<OrchestrationAttemptRecord>>(value, "attempts"));
    } catch (const nlohmann::json::exception& error) {
        throw JsonDecodeError(error.what());
    }
}

}  // namespace tolvarine
