/*
 * Turns a run, its context manifest and its event tally into a report of six assertions, one for
 * each dimension checked. The overloads taking raw events build the tally, and the shortest also
 * supplies the current time, before reaching the one that does the work. Assertions are required
 * just for gating task types, so for other types nothing is required, conclusion() gives notRun
 * and closeout is allowed.
 */
#include "governance/RunEvaluator.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

using Status = RunAssertionStatus;

}  // namespace

RunEvaluationReport RunEvaluator::evaluate(const ExecutionRun& run, const ContextManifest& manifest,
                                           const RunEvaluationTally& events, Date now) const {
    const auto taskType = run.envelope.taskType;
    // Must name the same task types as gatesCloseout in the report, or closeout would weigh
    // assertions that were not marked as required.
    const bool gate = taskType == TaskType::implementation || taskType == TaskType::release;

    std::vector<RunEvaluationAssertion> assertions;

    // A ready and assembled manifest is not enough: at least one context event must show that it
    // was recorded.
    const bool contextPassed = manifest.budget.status == ContextBudgetStatus::ready &&
                               manifest.state == ContextManifestState::assembled && !events.contextIDs().empty();
    assertions.push_back(RunEvaluationAssertion::make(
        RunEvaluationDimension::context, "current-budgeted-manifest", contextPassed ? Status::passed : Status::failed,
        gate, events.contextIDs(),
        manifest.state == ContextManifestState::compacted ? "Reassemble context after compaction."
                                                          : "Provide a current manifest within budget."));

    assertions.push_back(RunEvaluationAssertion::make(
        RunEvaluationDimension::toolProtocol, "authoritative-tool-lifecycle",
        events.anyUnfinishedTool() ? Status::failed : (events.toolIDs().empty() ? Status::notRun : Status::passed),
        gate && events.anyStartedTool(), events.toolIDs(),
        "Wait for authoritative completion or record needsInput/unavailable."));

    assertions.push_back(RunEvaluationAssertion::make(
        RunEvaluationDimension::orchestration, "parent-wave-attempt-idempotency",
        events.anyFailedOrchestration() ? Status::failed
                                        : (events.orchestrationIDs().empty() ? Status::notRun : Status::passed),
        false, events.orchestrationIDs(), "Resume only unfinished attempts and keep failed descendants blocked."));

    // One failed sandbox event outweighs any number of completed ones, and a run without sandbox
    // events fails instead of counting as notRun.
    const bool sandboxPassed = events.anyCompletedSandbox() && !events.anyFailedSandbox();
    assertions.push_back(RunEvaluationAssertion::make(
        RunEvaluationDimension::sandbox, "resolved-policy-match", sandboxPassed ? Status::passed : Status::failed, gate,
        events.sandboxIDs(), "Resolve and validate the sandbox before model or tool execution."));

    // A single entry that is not purely advisory, or that could count toward the gate, fails the
    // whole assertion.
    const bool memoryNotAdvisory = std::any_of(manifest.memory.begin(), manifest.memory.end(), [](const auto& memory) {
        return !memory.advisoryOnly || memory.eligibleForGate;
    });
    // Memory in the manifest needs at least one memory event; a manifest without memory passes
    // without any.
    const bool memoryUnrecorded = !manifest.memory.empty() && events.memoryIDs().empty();
    assertions.push_back(RunEvaluationAssertion::make(
        RunEvaluationDimension::memory, "advisory-current-facts-win",
        memoryNotAdvisory || memoryUnrecorded ? Status::failed : Status::passed, gate, events.memoryIDs(),
        "Keep memory advisory and bind current file/governance evidence."));

    Status observability = Status::passed;
    if (events.eventIDs().empty() || !events.sequenceUnbroken()) {
        observability = Status::failed;
    } else if (gate && !events.anyCompletion()) {
        observability = Status::failed;
    }
    assertions.push_back(RunEvaluationAssertion::make(
        RunEvaluationDimension::observability, "monotonic-structural-evidence", observability, gate, events.eventIDs(),
        "Repair sequence gaps and record a terminal completion event."));

    // The report gets a fresh random ID, so evaluating the same run twice gives two distinct
    // reports. The final false marks it as not legacy.
    return RunEvaluationReport{Uuid::random(), run.envelope.runID, taskType, std::move(assertions), now, false};
}

RunEvaluationReport RunEvaluator::evaluate(const ExecutionRun& run, const ContextManifest& manifest,
                                           const std::vector<ExecutionEvent>& events, Date now) const {
    return evaluate(run, manifest, RunEvaluationTally(events), now);
}

RunEvaluationReport RunEvaluator::evaluate(const ExecutionRun& run, const ContextManifest& manifest,
                                           const std::vector<ExecutionEvent>& events) const {
    return evaluate(run, manifest, events, currentDate());
}

}  // namespace tolvarine
