// Gates, results and runs built the way the orchestration services build them, for the orchestration tests.
#pragma once

#include "orchestration/CrossProjectCompletionGate.hpp"
#include "orchestration/CrossProjectGateResult.hpp"
#include "orchestration/CrossProjectProjectRun.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine::test {

inline const Date orchestrationTime = std::chrono::sys_days{std::chrono::year{2026} / 5 / 14} + std::chrono::hours{9};

inline CrossProjectCompletionGate gateOf(CrossProjectCompletionGateKind kind,
                                         std::optional<std::string> value = std::nullopt) {
    return {Uuid::random(), kind, std::move(value)};
}

inline CrossProjectGateResult resultOf(const CrossProjectCompletionGate& gate, CrossProjectGateResultStatus status,
                                       std::string summary = "Observed.", Date checkedAt = orchestrationTime) {
    return {gate.id, gate.kind, status, std::nullopt, std::nullopt, std::move(summary), checkedAt};
}

/// A run as the scheduler makes it: its lists present, no results and no attempts yet.
inline CrossProjectProjectRun runOf(const Uuid& projectID, CrossProjectProjectRunStatus status,
                                    std::optional<std::int64_t> wave, std::vector<Uuid> dependencies = {},
                                    std::vector<CrossProjectCompletionGate> gates = {}) {
    CrossProjectProjectRun run;
    run.projectID = projectID;
    run.dependencyProjectIDs = std::move(dependencies);
    run.wave = wave;
    run.status = status;
    run.message = "As scheduled.";
    run.completionGates = std::move(gates);
    run.gateResults = std::vector<CrossProjectGateResult>{};
    run.gateAttempts = std::vector<CrossProjectGateAttempt>{};
    return run;
}

}  // namespace tolvarine::test
