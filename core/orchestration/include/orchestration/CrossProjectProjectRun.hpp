// The record of one roster project inside a cross-project plan: what it waits for, its wave, the agent
// session working on it, where it stands, and its completion gates with their results and attempts.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "orchestration/CrossProjectCompletionGate.hpp"
#include "orchestration/CrossProjectGateAttempt.hpp"
#include "orchestration/CrossProjectGateResult.hpp"
#include "orchestration/CrossProjectProjectRunStatus.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct CrossProjectProjectRun {
    /// The roster project's id, and the run's identity.
    Uuid projectID;
    /// The roster ids this project depends on, as the roster held them when the plan was made.
    std::vector<Uuid> dependencyProjectIDs;
    /// The execution wave (counted from 1); absent when the project was blocked at scheduling.
    std::optional<std::int64_t> wave;
    /// The persistent external agent session dispatched for the project; absent until one was.
    std::optional<Uuid> sessionID;
    CrossProjectProjectRunStatus status = CrossProjectProjectRunStatus::queued;
    /// One sentence explaining the status, written together with it.
    std::string message;
    /// The project's gates when the plan was made; later roster edits do not reach the plan.
    std::optional<std::vector<CrossProjectCompletionGate>> completionGates;
    /// The latest evaluation's results, one per evaluated gate in gate order.
    std::optional<std::vector<CrossProjectGateResult>> gateResults;
    /// Every evaluation, oldest first; the last one holds the same results as `gateResults`.
    std::optional<std::vector<CrossProjectGateAttempt>> gateAttempts;

    const Uuid& id() const { return projectID; }
    /// `completionGates`, empty when absent.
    std::vector<CrossProjectCompletionGate> gates() const {
        return completionGates.value_or(std::vector<CrossProjectCompletionGate>{});
    }
    /// `gateResults`, empty when absent.
    std::vector<CrossProjectGateResult> results() const {
        return gateResults.value_or(std::vector<CrossProjectGateResult>{});
    }
    /// `gateAttempts`, empty when absent.
    std::vector<CrossProjectGateAttempt> attempts() const {
        return gateAttempts.value_or(std::vector<CrossProjectGateAttempt>{});
    }

    /// True without gates; otherwise exactly one result per gate (as many results as gates, as many
    /// distinct gate ids) and the first result of every gate passed. The order of the results does not
    /// matter; a result for a gate outside the snapshot makes it false.
    bool completionGatesPassed() const;

    /// Appends the attempt and makes its results the latest. A run that has results but no attempt (a
    /// run stored before attempts were kept) first gets an `initial` attempt with a fresh id holding those
    /// results, dated by the earliest of their `checkedAt`, so that no evaluation is lost from the history.
    void recordAttempt(const CrossProjectGateAttempt& attempt);

    friend bool operator==(const CrossProjectProjectRun&, const CrossProjectProjectRun&) = default;
};

/// "wave", "sessionID" and the three gate lists are written only when present.
void to_json(Json& out, const CrossProjectProjectRun& run);
/// "projectID", "dependencyProjectIDs", "status" and "message" are required.
void from_json(const Json& in, CrossProjectProjectRun& run);

}  // namespace tolvarine
