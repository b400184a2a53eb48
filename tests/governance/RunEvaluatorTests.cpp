/*
 * Runs the evaluator over small hand-built ledgers and checks the six assertions it returns. A
 * scenario holds one envelope, a run and manifest derived from it, and a growing list of events;
 * tests add or alter events, then evaluate. The assertions are read by position: 0 context, 1 tool
 * protocol, 2 orchestration, 3 sandbox, 4 memory, 5 observability. That order is pinned by the
 * first test, and the others depend on it. Most failure cases start from a clean run and break one
 * thing, so the changed assertion can be traced to that change.
 */
#include "governance/RunEvaluator.hpp"

#include "LedgerFixtures.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using test::ledgerEvent;
using Category = ExecutionEventCategory;
using Phase = ExecutionEventPhase;
using Status = RunAssertionStatus;

namespace {

const RunEvaluator evaluator;

// The envelope must stay declared before the run and manifest, because members are initialised in
// declaration order and both of those are built from it.
struct Scenario {
    ExecutionEnvelope envelope;
    ExecutionRun run;
    ContextManifest manifest;
    std::vector<ExecutionEvent> events;

    explicit Scenario(TaskType taskType)
        : envelope(test::sampleEnvelope(taskType)),
          run(test::startedRun(envelope)),
          manifest(test::readyManifest(envelope.taskID)) {}

    // The sequence is the current event count plus one, so events added in turn are numbered 1, 2,
    // 3 without gaps. Tests that need a gap or a repeat edit the events afterwards.
    void add(Category category, Phase phase, std::optional<std::string> itemID = std::nullopt) {
        events.push_back(
            ledgerEvent(envelope, static_cast<std::int64_t>(events.size()) + 1, category, phase, std::move(itemID)));
    }

    // Events are passed in the order they are stored, and the fixed evaluation time lets a test
    // compare generatedAt exactly.
    RunEvaluationReport evaluate() const { return evaluator.evaluate(run, manifest, events, test::ledgerTime(500)); }
};

std::vector<Status> statuses(const RunEvaluationReport& report) {
    std::vector<Status> out;
    for (const auto& assertion : report.assertions) out.push_back(assertion.status);
    return out;
}

std::vector<bool> requiredFlags(const RunEvaluationReport& report) {
    std::vector<bool> out;
    for (const auto& assertion : report.assertions) out.push_back(assertion.required);
    return out;
}

// A clean implementation run: sequences 1..n, context, a completed sandbox, one tool item started and
// completed, and a completion.
Scenario cleanImplementation() {
    Scenario scenario(TaskType::implementation);
    scenario.add(Category::context, Phase::observed);
    scenario.add(Category::sandbox, Phase::completed);
    scenario.add(Category::tool, Phase::started, "call-1");
    scenario.add(Category::tool, Phase::completed, "call-1");
    scenario.add(Category::completion, Phase::completed);
    return scenario;
}

}  // namespace

TEST(RunEvaluator, QuestionWithoutEvidence) {
    const Scenario scenario(TaskType::question);
    const auto report = scenario.evaluate();
    // With no events the three evidence-based checks for context, sandbox and observability fail,
    // tools and orchestration have nothing to judge and stay notRun, and memory passes because no
    // reference breaks its rules.
    EXPECT_EQ(statuses(report), (std::vector<Status>{Status::failed, Status::notRun, Status::notRun, Status::failed,
                                                     Status::passed, Status::failed}));
    EXPECT_EQ(requiredFlags(report), std::vector<bool>(6, false));
    // Three assertions failed, but none is required for a question, so the conclusion is notRun
    // and closeout stays open.
    EXPECT_EQ(report.conclusion(), Status::notRun);
    EXPECT_TRUE(report.canCloseout());
    EXPECT_EQ(report.runID, scenario.envelope.runID);
    EXPECT_EQ(report.taskType, TaskType::question);
    EXPECT_EQ(report.generatedAt, test::ledgerTime(500));
    EXPECT_FALSE(report.isLegacy);

    std::vector<std::string> ids;
    for (const auto& assertion : report.assertions) ids.push_back(assertion.id());
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "Context:current-budgeted-manifest", "Tool Protocol:authoritative-tool-lifecycle",
                       "Orchestration:parent-wave-attempt-idempotency", "Sandbox:resolved-policy-match",
                       "Memory:advisory-current-facts-win", "Observability:monotonic-structural-evidence"}));
    // Every assertion carries its advice whatever its status; the memory one has passed here and
    // still has text.
    EXPECT_EQ(report.assertions[0].nextAction, "Provide a current manifest within budget.");
    EXPECT_EQ(report.assertions[1].nextAction, "Wait for authoritative completion or record needsInput/unavailable.");
    EXPECT_EQ(report.assertions[2].nextAction, "Resume only unfinished attempts and keep failed descendants blocked.");
    EXPECT_EQ(report.assertions[3].nextAction, "Resolve and validate the sandbox before model or tool execution.");
    EXPECT_EQ(report.assertions[4].nextAction, "Keep memory advisory and bind current file/governance evidence.");
    EXPECT_EQ(report.assertions[5].nextAction, "Repair sequence gaps and record a terminal completion event.");
}

TEST(RunEvaluator, CleanImplementationRunPasses) {
    const auto scenario = cleanImplementation();
    const auto report = scenario.evaluate();
    EXPECT_EQ(statuses(report), (std::vector<Status>{Status::passed, Status::passed, Status::notRun, Status::passed,
                                                     Status::passed, Status::passed}));
    // Orchestration is the one assertion not required, as this run has no orchestration events;
    // its notRun status therefore doesn't hold back the passed conclusion.
    EXPECT_EQ(requiredFlags(report), (std::vector<bool>{true, true, false, true, true, true}));
    EXPECT_EQ(report.conclusion(), Status::passed);
    EXPECT_TRUE(report.canCloseout());
    // Evidence lists the IDs of the events behind an assertion: the context event, then the tool
    // pair at indexes 2 and 3, and all five events for observability.
    EXPECT_EQ(report.assertions[0].evidenceEventIDs, std::vector<Uuid>{scenario.events[0].id});
    EXPECT_EQ(report.assertions[1].evidenceEventIDs, (std::vector<Uuid>{scenario.events[2].id, scenario.events[3].id}));
    EXPECT_EQ(report.assertions[5].evidenceEventIDs.size(), 5u);
}

TEST(RunEvaluator, SequenceGapsAndOrderFailObservability) {
    auto gap = cleanImplementation();
    // The sequences become 1, 2, 3, 7, 5. The assertion still cites all five events, so the
    // evidence isn't narrowed to the offending one.
    gap.events[3].sequence = 7;
    const auto report = gap.evaluate();
    EXPECT_EQ(report.assertions[5].status, Status::failed);
    EXPECT_EQ(report.assertions[5].evidenceEventIDs.size(), 5u);
    EXPECT_EQ(report.conclusion(), Status::failed);
    EXPECT_FALSE(report.canCloseout());

    auto swapped = cleanImplementation();
    // The numbers 1 to 5 are all present but now stored as 2, 1, 3, 4, 5. This fails because the
    // evaluator judges the given order and doesn't sort first.
    std::swap(swapped.events[0], swapped.events[1]);
    EXPECT_EQ(swapped.evaluate().assertions[5].status, Status::failed);
    auto repeated = cleanImplementation();
    repeated.events[1].sequence = 1;
    EXPECT_EQ(repeated.evaluate().assertions[5].status, Status::failed);

    // Without a completion event, only gated task types fail.
    auto noCompletion = cleanImplementation();
    // Removing the last event leaves 1 to 4 unbroken, so only the missing completion can cause
    // this failure.
    noCompletion.events.pop_back();
    EXPECT_EQ(noCompletion.evaluate().assertions[5].status, Status::failed);
    // The task type is changed on the run's own envelope because that is what evaluate passes on;
    // the scenario's separate envelope isn't handed to the evaluator.
    noCompletion.run.envelope.taskType = TaskType::review;
    EXPECT_EQ(noCompletion.evaluate().assertions[5].status, Status::passed);
}

TEST(RunEvaluator, ToolLifecycleIsOneSided) {
    Scenario unfinished(TaskType::implementation);
    // Item a starts and never ends, while item b ends without a start. Ends are matched by item
    // ID, so b's completion doesn't settle a, and the assertion fails.
    unfinished.add(Category::tool, Phase::started, "a");
    unfinished.add(Category::tool, Phase::completed, "b");
    const auto failed = unfinished.evaluate();
    EXPECT_EQ(failed.assertions[1].status, Status::failed);
    EXPECT_TRUE(failed.assertions[1].required);

    Scenario terminalOnly(TaskType::implementation);
    // An end without a start is accepted, as x shows, and needsInput and unavailable count as ends
    // just as completed does.
    terminalOnly.add(Category::tool, Phase::needsInput, "x");
    terminalOnly.add(Category::tool, Phase::started, "y");
    terminalOnly.add(Category::tool, Phase::unavailable, "y");
    EXPECT_EQ(terminalOnly.evaluate().assertions[1].status, Status::passed);

    Scenario withoutIDs(TaskType::implementation);
    // A start without an item ID can't be paired, so it neither fails the assertion nor makes it
    // required. The status is passed, unlike the notRun given when there are no tool events.
    withoutIDs.add(Category::tool, Phase::started);
    const auto anonymous = withoutIDs.evaluate();
    EXPECT_EQ(anonymous.assertions[1].status, Status::passed);
    EXPECT_FALSE(anonymous.assertions[1].required);
}

TEST(RunEvaluator, SandboxOrchestrationContextAndMemory) {
    Scenario sandbox(TaskType::release);
    // One failed sandbox event outweighs the completed one before it, and a start with no
    // completion isn't enough either.
    sandbox.add(Category::sandbox, Phase::completed);
    sandbox.add(Category::sandbox, Phase::failed);
    EXPECT_EQ(sandbox.evaluate().assertions[3].status, Status::failed);
    Scenario startedOnly(TaskType::release);
    startedOnly.add(Category::sandbox, Phase::started);
    EXPECT_EQ(startedOnly.evaluate().assertions[3].status, Status::failed);

    Scenario orchestration(TaskType::implementation);
    // Unlike the sandbox, orchestration passes on a start alone and fails once a failed event
    // appears. It stays optional even then.
    orchestration.add(Category::orchestration, Phase::started);
    EXPECT_EQ(orchestration.evaluate().assertions[2].status, Status::passed);
    orchestration.add(Category::orchestration, Phase::failed);
    EXPECT_EQ(orchestration.evaluate().assertions[2].status, Status::failed);
    EXPECT_FALSE(orchestration.evaluate().assertions[2].required);

    auto compacted = cleanImplementation();
    // Compaction fails the context assertion and selects its own advice text, while an exceeded
    // budget fails it with the general one.
    compacted.manifest.markCompacted();
    EXPECT_EQ(compacted.evaluate().assertions[0].status, Status::failed);
    EXPECT_EQ(compacted.evaluate().assertions[0].nextAction, "Reassemble context after compaction.");
    auto overBudget = cleanImplementation();
    overBudget.manifest.budget.status = ContextBudgetStatus::budgetExceeded;
    EXPECT_EQ(overBudget.evaluate().assertions[0].status, Status::failed);
    EXPECT_EQ(overBudget.evaluate().assertions[0].nextAction, "Provide a current manifest within budget.");
    auto noContextEvent = cleanImplementation();
    // The manifest is still current and within budget, so this shows that the ledger must also
    // hold a context event.
    noContextEvent.events.erase(noContextEvent.events.begin());
    EXPECT_EQ(noContextEvent.evaluate().assertions[0].status, Status::failed);

    auto memory = cleanImplementation();
    // A memory reference in the manifest calls for a memory event in the ledger. With no
    // references, as in the clean run, none is needed.
    memory.manifest.memory.push_back(MemoryReference{Uuid::random(), "s", "c", test::ledgerTime(), 10, true, false});
    EXPECT_EQ(memory.evaluate().assertions[4].status, Status::failed);  // no memory event
    memory.add(Category::memory, Phase::observed);
    EXPECT_EQ(memory.evaluate().assertions[4].status, Status::passed);
    // Apart from its random ID this reference differs from the first only in the last flag. The
    // first one remains acceptable, so a single bad reference fails the whole assertion.
    memory.manifest.memory.push_back(MemoryReference{Uuid::random(), "s", "c", test::ledgerTime(), 10, true, true});
    EXPECT_EQ(memory.evaluate().assertions[4].status, Status::failed);
    // Clearing gate eligibility isn't sufficient by itself: a reference that isn't advisory only
    // fails as well.
    memory.manifest.memory.back().eligibleForGate = false;
    memory.manifest.memory.back().advisoryOnly = false;
    EXPECT_EQ(memory.evaluate().assertions[4].status, Status::failed);
}
