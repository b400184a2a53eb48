#include "governance/RunEvaluator.hpp"

#include <algorithm>
#include <unordered_set>

namespace tolvarine {

namespace {

using Category = ExecutionEventCategory;
using Phase = ExecutionEventPhase;
using Status = RunAssertionStatus;

std::vector<const ExecutionEvent*> ofCategory(const std::vector<ExecutionEvent>& events, Category category) {
    std::vector<const ExecutionEvent*> out;
    for (const auto& event : events) {
        if (event.category == category) out.push_back(&event);
    }
    return out;
}

std::vector<Uuid> idsOf(const std::vector<const ExecutionEvent*>& events) {
    std::vector<Uuid> out;
    out.reserve(events.size());
    for (const auto* event : events) out.push_back(event->id);
    return out;
}

bool anyInPhase(const std::vector<const ExecutionEvent*>& events, Phase phase) {
    return std::any_of(events.begin(), events.end(), [phase](const auto* event) { return event->phase == phase; });
}

bool isTerminal(Phase phase) {
    return phase == Phase::completed || phase == Phase::failed || phase == Phase::needsInput ||
           phase == Phase::unavailable;
}

}  // namespace

RunEvaluationReport RunEvaluator::evaluate(const ExecutionRun& run, const ContextManifest& manifest,
                                           const std::vector<ExecutionEvent>& events, Date now) const {
    const auto taskType = run.envelope.taskType;
    const bool gate = taskType == TaskType::implementation || taskType == TaskType::release;

    const auto contextEvents = ofCategory(events, Category::context);
    const auto toolEvents = ofCategory(events, Category::tool);
    const auto sandboxEvents = ofCategory(events, Category::sandbox);
    const auto orchestrationEvents = ofCategory(events, Category::orchestration);
    const auto memoryEvents = ofCategory(events, Category::memory);
    const auto completionEvents = ofCategory(events, Category::completion);

    std::unordered_set<std::string> startedItems;
    std::unordered_set<std::string> terminalItems;
    for (const auto* event : toolEvents) {
        if (!event->adapterItemID) continue;
        if (event->phase == Phase::started) startedItems.insert(*event->adapterItemID);
        if (isTerminal(event->phase)) terminalItems.insert(*event->adapterItemID);
    }

    std::size_t sequenceRun = 0;
    while (sequenceRun < events.size() && events[sequenceRun].sequence == static_cast<std::int64_t>(sequenceRun) + 1) {
        ++sequenceRun;
    }

    std::vector<RunEvaluationAssertion> assertions;

    const bool contextPassed = manifest.budget.status == ContextBudgetStatus::ready &&
                               manifest.state == ContextManifestState::assembled && !contextEvents.empty();
    assertions.push_back(RunEvaluationAssertion::make(
        RunEvaluationDimension::context, "current-budgeted-manifest", contextPassed ? Status::passed : Status::failed,
        gate, idsOf(contextEvents),
        manifest.state == ContextManifestState::compacted ? "Reassemble context after compaction."
                                                          : "Provide a current manifest within budget."));

    const bool unfinishedTool = std::any_of(startedItems.begin(), startedItems.end(),
                                            [&](const std::string& item) { return !terminalItems.contains(item); });
    assertions.push_back(RunEvaluationAssertion::make(
        RunEvaluationDimension::toolProtocol, "authoritative-tool-lifecycle",
        unfinishedTool ? Status::failed : (toolEvents.empty() ? Status::notRun : Status::passed),
        gate && !startedItems.empty(), idsOf(toolEvents),
        "Wait for authoritative completion or record needsInput/unavailable."));

    assertions.push_back(RunEvaluationAssertion::make(
        RunEvaluationDimension::orchestration, "parent-wave-attempt-idempotency",
        anyInPhase(orchestrationEvents, Phase::failed)
            ? Status::failed
            : (orchestrationEvents.empty() ? Status::notRun : Status::passed),
        false, idsOf(orchestrationEvents), "Resume only unfinished attempts and keep failed descendants blocked."));

    const bool sandboxPassed = anyInPhase(sandboxEvents, Phase::completed) && !anyInPhase(sandboxEvents, Phase::failed);
    assertions.push_back(RunEvaluationAssertion::make(
        RunEvaluationDimension::sandbox, "resolved-policy-match", sandboxPassed ? Status::passed : Status::failed, gate,
        idsOf(sandboxEvents), "Resolve and validate the sandbox before model or tool execution."));

    const bool memoryNotAdvisory = std::any_of(manifest.memory.begin(), manifest.memory.end(), [](const auto& memory) {
        return !memory.advisoryOnly || memory.eligibleForGate;
    });
    const bool memoryUnrecorded = !manifest.memory.empty() && memoryEvents.empty();
    assertions.push_back(RunEvaluationAssertion::make(
        RunEvaluationDimension::memory, "advisory-current-facts-win",
        memoryNotAdvisory || memoryUnrecorded ? Status::failed : Status::passed, gate, idsOf(memoryEvents),
        "Keep memory advisory and bind current file/governance evidence."));

    Status observability = Status::passed;
    if (events.empty() || sequenceRun < events.size()) {
        observability = Status::failed;
    } else if (gate && completionEvents.empty()) {
        observability = Status::failed;
    }
    std::vector<Uuid> allIDs;
    allIDs.reserve(events.size());
    for (const auto& event : events) allIDs.push_back(event.id);
    assertions.push_back(RunEvaluationAssertion::make(
        RunEvaluationDimension::observability, "monotonic-structural-evidence", observability, gate, std::move(allIDs),
        "Repair sequence gaps and record a terminal completion event."));

    return RunEvaluationReport{Uuid::random(), run.envelope.runID, taskType, std::move(assertions), now, false};
}

RunEvaluationReport RunEvaluator::evaluate(const ExecutionRun& run, const ContextManifest& manifest,
                                           const std::vector<ExecutionEvent>& events) const {
    return evaluate(run, manifest, events, currentDate());
}

}  // namespace tolvarine
