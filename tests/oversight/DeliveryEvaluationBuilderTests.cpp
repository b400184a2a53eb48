/*
 * Checks how DeliveryEvaluationBuilder turns the artifacts of one task into six items, one per
 * dimension, each with a state and evidence lines. A test starts from a DeliveryState whose
 * artifacts agree, changes a few of them and reads back the item of one dimension. The tools,
 * repair and coherence rules run as tables through expectLensRows; the other tests loop or assert
 * on their own. The artifacts are built once, when the state is constructed, so a later change to
 * one is not carried into the others, and that is how the tests create mismatches.
 */
#include "oversight/ChiefDecisionLedgerBuilder.hpp"
#include "oversight/DeliveryEvaluationBuilder.hpp"
#include "oversight/ProjectChiefAgent.hpp"

#include "OversightFixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tolvarine;
namespace fx = tolvarine::oversight_fixtures;

namespace {

// The id is random and the date fixed, so events differ for the rules only in category, phase and
// name. The default name suits tests where the name plays no part; the repair rules pair events by
// it.
ExecutionEvent deliveryEvent(ExecutionEventCategory category, ExecutionEventPhase phase, std::string name = "step") {
    ExecutionEvent event;
    event.id = Uuid::random();
    event.category = category;
    event.phase = phase;
    event.name = std::move(name);
    event.createdAt = fx::fixedDate();
    return event;
}

// Fallbacks are given by display name alone and share one modelID, so the display name is what
// tells them apart when the alternatives lens counts distinct options.
ModelRoute deliveryRoute(AgentRole role, ModelToolPolicy policy, std::string name = "route",
                         std::vector<std::string> fallbacks = {}) {
    ModelRoute route;
    route.role = role;
    route.displayName = std::move(name);
    route.toolPolicy = policy;
    for (auto& fallback : fallbacks)
        route.fallbackModels.push_back(UserModelEndpoint::make({.displayName = fallback, .modelID = "m"}));
    return route;
}

// Every artifact of one task, present and consistent; each test removes or spoils what it needs.
struct DeliveryState {
    // Declaration order matters from here on: members are initialised top to bottom, and the later
    // artifacts take their ids from the earlier ones. Moving the plan below the slice report, for
    // example, would read plan->id before the plan exists.
    TaskRun task = fx::task();
    ContextPack context = fx::contextPack(task.id, 2);
    // One route for each role the plan uses, with two different policies, which gives the tools
    // lens its full 2/2. There is no chief route, so the alternatives lens falls back on the
    // brief.
    std::vector<ModelRoute> routes = {deliveryRoute(AgentRole::implementer, ModelToolPolicy::repoWrite),
                                      deliveryRoute(AgentRole::reviewer, ModelToolPolicy::readOnlyContext)};
    std::optional<ProjectChiefBrief> brief =
        ProjectChiefAgent{}.brief(task, "Add export", context, {}, {}, fx::fixedDate());
    // B waits for A, so the dependency graph has an edge to check and is still valid.
    std::optional<MultiAgentCodingPlan> plan =
        fx::plan(task.id, {fx::slice("A", AgentRole::implementer), fx::slice("B", AgentRole::reviewer, {"A"})});
    std::optional<SliceExecutionReport> slices = fx::sliceReport(
        task.id, plan->id, {fx::result(AgentWorkState::succeeded, "A"), fx::result(AgentWorkState::succeeded, "B")});
    std::optional<VerificationReport> verification = fx::verification(task.id, {fx::command("npm test", 0)});
    std::optional<DiffReviewReport> review = fx::review(task.id);
    // Built from the artifacts as they stand at this point. Resetting or editing the plan or brief
    // afterwards leaves the ids stored in the ledger untouched, so a test that wants them to agree
    // has to edit the ledger too.
    std::optional<ChiefDecisionLedger> ledger =
        ChiefDecisionLedgerBuilder{}.build(*brief, &*plan, &*slices, &*verification, &*review);
    // The members from here to the end start empty: the consistent state has no comments, run,
    // events or run evaluation, and the tests still expect it to be ready in five of the six
    // dimensions.
    std::vector<DiffReviewComment> comments;
    std::optional<ExecutionRun> run;
    std::vector<ExecutionEvent> events;
    std::optional<RunEvaluationReport> evaluation;

    // Reads the members at the time of the call, so a test can change the state, build, change it
    // again and build once more.
    DeliveryEvaluationReport build() const {
        return DeliveryEvaluationBuilder{}.build({.task = task,
                                                  .routes = routes,
                                                  .contextPack = context,
                                                  .chiefBrief = fx::ptr(brief),
                                                  .decisionLedger = fx::ptr(ledger),
                                                  .plan = fx::ptr(plan),
                                                  .sliceExecution = fx::ptr(slices),
                                                  .verification = fx::ptr(verification),
                                                  .review = fx::ptr(review),
                                                  .reviewComments = comments,
                                                  .executionRun = fx::ptr(run),
                                                  .executionEvents = events,
                                                  .runEvaluation = fx::ptr(evaluation)});
    }
    // Indexes by the enum's value without a search, which relies on the report holding one item
    // per dimension in enum order. Each call builds the whole report anew, so two calls on an
    // unchanged state give the same item.
    DeliveryEvaluationItem item(DeliveryEvaluationDimension dimension) const {
        return build().items[static_cast<std::size_t>(dimension)];
    }
};

using Dim = DeliveryEvaluationDimension;
using St = DeliveryEvaluationState;
using Lines = std::vector<std::string>;

// The second number of the routed line is the planned count again, so the two cannot disagree. The
// total of the slices line comes from the execution results, not from the plan: without a slice
// report it reads 0/0 although the plan has two slices.
Lines toolPlanLines(int planned, int routed, int policies, int completed, int total) {
    return {"planned roles=" + std::to_string(planned),
            "routed roles=" + std::to_string(routed) + "/" + std::to_string(planned),
            "tool policies=" + std::to_string(policies),
            "completed slices=" + std::to_string(completed) + "/" + std::to_string(total)};
}

// Spells out all four counters even when they are zero, because the lens emits the four lines in
// each row of its table, the not observed one included.
Lines repairLines(int open, int failureToPass, int dispatched, int repairs) {
    return {"open issues=" + std::to_string(open), "failure-to-pass commands=" + std::to_string(failureToPass),
            "dispatched resolved comments=" + std::to_string(dispatched), "event repairs=" + std::to_string(repairs)};
}

// One row per rule: a change to the consistent state, the lens's state and evidence lines it gives.
struct LensRow {
    const char* name;
    // A plain function pointer, so the lambdas in the tables must not capture; whatever a row
    // needs it takes from the state passed in.
    void (*change)(DeliveryState&);
    St expected;
    Lines evidence;
};

void expectLensRows(Dim dimension, const std::vector<LensRow>& rows) {
    for (const auto& row : rows) {
        // A fresh state for each row keeps one row's change from leaking into the next and lets
        // rows be added or reordered freely.
        DeliveryState state;
        row.change(state);
        const auto item = state.item(dimension);
        // EXPECT rather than ASSERT, so a failing row does not hide the ones after it; the row's
        // name is printed to tell which one failed.
        EXPECT_EQ(item.state, row.expected) << row.name;
        EXPECT_EQ(item.evidence, row.evidence) << row.name;
    }
}

TEST(DeliveryEvaluationBuilder, EverythingPresentAndConsistentIsReady) {
    const DeliveryState state;
    const auto report = state.build();
    EXPECT_EQ(report.taskID, state.task.id);
    // ASSERT stops the test here if the count is wrong, since the indexed reads below would
    // otherwise run past the end.
    ASSERT_EQ(report.items.size(), 6U);
    EXPECT_EQ(report.items[0].evidence, (toolPlanLines(2, 2, 2, 2, 2)));
    // The extra parentheses around Lines{...} are needed: the preprocessor does not treat braces
    // as grouping, so the commas inside would split the macro's arguments.
    EXPECT_EQ(report.items[3].evidence,
              (Lines{"task IDs aligned", "dependency graph=valid", "decision ledger=aligned"}));
    EXPECT_EQ(report.items[4].evidence, (Lines{"context=present", "execution=present", "verification=present",
                                               "review=present"}));  // the policy keeps four of the six lines
    for (const auto& item : report.items) {
        // Green checks without a failure that was repaired leave only the repair lens developing.
        const auto expected = item.dimension == Dim::repair ? St::developing : St::ready;
        EXPECT_EQ(item.state, expected) << enumString(item.dimension) << ": " << item.summary;
    }
}

// Tool events are looked at before the plan. A failed or needsInput one asks for attention, a
// completed one is enough for ready, and a started one decides nothing and leaves the verdict to
// the plan.
TEST(DeliveryEvaluationBuilder, ToolsLensRules) {
    // In the plan rows, 1/2 completed slices can mean two things: a skipped slice needs attention,
    // while a running one is still developing. In the row with one planned role the reviewer's
    // route is still in the table, yet routed roles and policies drop to 1, so only routes of
    // planned roles count.
    expectLensRows(
        Dim::tools,
        {
            {"failed tool event wins over completed",
             [](DeliveryState& s) {
                 // Two of the three events are tool events, hence "tool events=2"; the model event
                 // is left out of the count.
                 s.events = {deliveryEvent(ExecutionEventCategory::tool, ExecutionEventPhase::completed),
                             deliveryEvent(ExecutionEventCategory::tool, ExecutionEventPhase::failed),
                             deliveryEvent(ExecutionEventCategory::model, ExecutionEventPhase::completed)};
             },
             St::needsAttention,
             {"tool events=2", "source=execution_events"}},
            {"needsInput tool event",
             [](DeliveryState& s) {
                 s.events = {deliveryEvent(ExecutionEventCategory::tool, ExecutionEventPhase::needsInput)};
             },
             St::needsAttention,
             {"tool events=1", "source=execution_events"}},
            {"completed tool event",
             [](DeliveryState& s) {
                 // Removing the plan shows that the completed event alone carries the ready state.
                 s.plan.reset();
                 s.events = {deliveryEvent(ExecutionEventCategory::tool, ExecutionEventPhase::completed)};
             },
             St::ready,
             {"tool events=1", "completed=1"}},
            {"started tool event falls through, no plan",
             [](DeliveryState& s) {
                 // With no plan to fall back on, only the two configured routes are left to
                 // report, and configuration by itself does not count as something observed.
                 s.plan.reset();
                 s.events = {deliveryEvent(ExecutionEventCategory::tool, ExecutionEventPhase::started)};
             },
             St::notObserved,
             {"configured roles=2"}},
            {"dependency issue blocks",
             [](DeliveryState& s) { s.slices->dependencyIssues = {"missing dependency: C"}; }, St::needsAttention,
             toolPlanLines(2, 2, 2, 2, 2)},
            {"skipped slice blocks", [](DeliveryState& s) { s.slices->results[1].state = AgentWorkState::skipped; },
             St::needsAttention, toolPlanLines(2, 2, 2, 1, 2)},
            {"plan without execution", [](DeliveryState& s) { s.slices.reset(); }, St::developing,
             toolPlanLines(2, 2, 2, 0, 0)},
            {"one planned role", [](DeliveryState& s) { s.plan->slices[1].role = AgentRole::implementer; },
             St::developing, toolPlanLines(1, 1, 1, 2, 2)},
            {"a planned role without route", [](DeliveryState& s) { s.routes.pop_back(); }, St::developing,
             toolPlanLines(2, 1, 1, 2, 2)},
            {"a result still running", [](DeliveryState& s) { s.slices->results[0].state = AgentWorkState::running; },
             St::developing, toolPlanLines(2, 2, 2, 1, 2)},
        });
}

// Open issues are weighed first: one of them gives needsAttention. With none open, a repair that
// can be shown gives ready, and a history that is merely green stays developing.
TEST(DeliveryEvaluationBuilder, RepairLensRules) {
    expectLensRows(Dim::repair,
                   {
                       {"nothing at all",
                        [](DeliveryState& s) {
                            // The brief, plan and ledger stay in place, so they are not what makes
                            // this lens observe something.
                            s.slices.reset();
                            s.verification.reset();
                            s.review.reset();
                        },
                        St::notObserved, repairLines(0, 0, 0, 0)},
                       {"green history", [](DeliveryState&) {}, St::developing, repairLines(0, 0, 0, 0)},
                       {"failure then pass with a trailing space",
                        [](DeliveryState& s) {
                            // Commands of the slice report come before those of the verification,
                            // so this reads as exit code 1 followed by 0. The names match although
                            // one ends in a space, which gives one failure-to-pass and no open
                            // issue.
                            s.slices->commands = {fx::command("npm test", 1)};
                            s.verification->commands = {fx::command("npm test ", 0)};
                        },
                        St::ready, repairLines(0, 1, 0, 0)},
                       {"failing twice",
                        [](DeliveryState& s) {
                            // Two failing runs of the same command make one open issue, not two:
                            // the count is per command.
                            s.verification->commands = {fx::command("npm test", 1), fx::command("npm test", 2)};
                        },
                        St::needsAttention, repairLines(1, 0, 0, 0)},
                       {"no exit code then pass is no transition",
                        [](DeliveryState& s) {
                            // A run without an exit code is not taken for a failure, so the later
                            // pass repairs nothing. The pass still closes the command, which
                            // leaves zero open issues, unlike the next row where no pass follows.
                            s.verification->commands = {fx::command("make", std::nullopt), fx::command("make", 0)};
                        },
                        St::developing, repairLines(0, 0, 0, 0)},
                       {"only run without exit code is open",
                        [](DeliveryState& s) { s.verification->commands = {fx::command("make", std::nullopt)}; },
                        St::needsAttention, repairLines(1, 0, 0, 0)},
                       {"failed slice and a finding",
                        [](DeliveryState& s) {
                            // One failed slice and one review finding add up: 1 + 1 = 2 open
                            // issues.
                            s.slices->results[0].state = AgentWorkState::failed;
                            s.review->findings = {fx::finding("high", "a", "b")};
                        },
                        St::needsAttention, repairLines(2, 0, 0, 0)},
                       {"open note is no issue, warning is",
                        [](DeliveryState& s) {
                            // Of the two comments only the warning is counted, hence 1.
                            s.comments = {fx::comment(s.task.id, DiffReviewCommentSeverity::note),
                                          fx::comment(s.task.id, DiffReviewCommentSeverity::warning)};
                        },
                        St::needsAttention, repairLines(1, 0, 0, 0)},
                       {"resolved comments count only when dispatched",
                        [](DeliveryState& s) {
                            using enum DiffReviewCommentState;
                            // Three resolved blocking comments, none of them open any more. Only
                            // the one with 1 as its last argument counts as dispatched; leaving
                            // that argument out or passing 0 does not, so the line reads 1 and not
                            // 3.
                            s.comments = {fx::comment(s.task.id, DiffReviewCommentSeverity::blocking, resolved),
                                          fx::comment(s.task.id, DiffReviewCommentSeverity::blocking, resolved, 0),
                                          fx::comment(s.task.id, DiffReviewCommentSeverity::blocking, resolved, 1)};
                        },
                        St::ready, repairLines(0, 0, 1, 0)},
                       {"a name completed after failing, in either order",
                        [](DeliveryState& s) {
                            // The completion of "x" stands before its failures in the list and
                            // still pairs with them, and its two failures make one repair. "y"
                            // never completes, so it adds nothing, and failed events do not raise
                            // the open issues either.
                            s.events = {
                                deliveryEvent(ExecutionEventCategory::model, ExecutionEventPhase::completed, "x"),
                                deliveryEvent(ExecutionEventCategory::tool, ExecutionEventPhase::failed, "x"),
                                deliveryEvent(ExecutionEventCategory::model, ExecutionEventPhase::failed, "x"),
                                deliveryEvent(ExecutionEventCategory::model, ExecutionEventPhase::failed, "y")};
                        },
                        St::ready, repairLines(0, 0, 0, 1)},
                   });
}

// Ready takes both at least two distinct options and a roadmap; with only one of the two the lens
// is developing.
TEST(DeliveryEvaluationBuilder, AlternativesLensCountsDistinctRouteOptions) {
    DeliveryState state;
    // Routes are still configured, but without a brief the lens observes nothing and lists no
    // evidence.
    state.brief.reset();
    EXPECT_EQ(state.item(Dim::alternatives).state, St::notObserved);
    EXPECT_TRUE(state.item(Dim::alternatives).evidence.empty());

    DeliveryState same;
    // The fallback repeats the primary's name, so the two collapse into one option. The brief's
    // own route would have given four, which shows that a chief route in the table takes its
    // place.
    same.routes = {deliveryRoute(AgentRole::chief, ModelToolPolicy::none, "Chief", {"Chief"})};
    EXPECT_EQ(same.item(Dim::alternatives).state, St::developing);
    EXPECT_EQ(same.item(Dim::alternatives).evidence, (Lines{"route options=1", "roadmap steps=3"}));

    DeliveryState two;
    two.routes = {deliveryRoute(AgentRole::chief, ModelToolPolicy::none, "Chief", {"Local"})};
    EXPECT_EQ(two.item(Dim::alternatives).state, St::ready);
    // Still two route options, but no roadmap steps, so the state falls back from ready to
    // developing.
    two.brief->roadmap.clear();
    EXPECT_EQ(two.item(Dim::alternatives).state, St::developing);

    // No chief route in the table: the brief's own route and its fallbacks count.
    DeliveryState own;
    EXPECT_EQ(own.item(Dim::alternatives).evidence, (Lines{"route options=4", "roadmap steps=3"}));
    EXPECT_EQ(own.item(Dim::alternatives).state, St::ready);
}

// A mismatch is reported only when both sides are there to compare; an absent artifact gives a
// pending line or a lower state instead.
TEST(DeliveryEvaluationBuilder, CoherenceLensRules) {
    expectLensRows(
        Dim::coherence,
        {
            {"brief without plan",
             [](DeliveryState& s) {
                 s.plan.reset();
                 // The ledger still carries the id of the plan just removed, so it is cleared
                 // along with it.
                 s.ledger->planID.reset();
                 // A foreign plan id in the slice report is no mismatch here, because there is no
                 // plan to hold it against.
                 s.slices->planID = Uuid::random();
             },
             St::developing,
             {"task IDs aligned", "dependency graph=pending", "decision ledger=aligned"}},
            {"brief and plan without ledger",
             [](DeliveryState& s) { s.ledger.reset(); },
             St::developing,
             {"task IDs aligned", "dependency graph=valid", "decision ledger=pending"}},
            {"no brief, no mismatch",
             [](DeliveryState& s) {
                 s.brief.reset();
                 // The ledger now names a brief that does not exist, yet with no brief present
                 // nothing is compared and the state is not observed.
                 s.ledger->briefID = Uuid::random();
             },
             St::notObserved,
             {"context task aligned"}},
            {"ledger without planID is not compared with the plan",
             [](DeliveryState& s) { s.ledger->planID.reset(); },
             St::ready,
             {"task IDs aligned", "dependency graph=valid", "decision ledger=aligned"}},
            {"mismatches in check order",
             [](DeliveryState& s) {
                 // The changes are made in the order ledger, verification, execution, while the
                 // evidence lists ledger, execution, verification: the order is that of the
                 // builder's checks.
                 s.ledger->planID = Uuid::random();
                 s.verification->taskID = Uuid::random();
                 s.slices->planID = Uuid::random();
             },
             St::needsAttention,
             {"ledger plan mismatch", "execution plan mismatch", "verification task mismatch"}},
            {"comments of another task count once",
             [](DeliveryState& s) {
                 const auto other = Uuid::random();
                 // Three foreign comments would take three of the four evidence lines if each were
                 // reported; they give a single line.
                 for (int index = 0; index < 3; ++index)
                     s.comments.push_back(fx::comment(other, DiffReviewCommentSeverity::note));
             },
             St::needsAttention,
             {"review comment task mismatch"}},
            {"only the first four issues",
             [](DeliveryState& s) {
                 // More than four issues arise here: the context, A's dependency on itself, the
                 // missing C twice because it is listed twice, and B's missing D. The list stops
                 // at four, so D does not appear.
                 s.context.taskID = Uuid::random();
                 s.plan->slices = {fx::slice("A", AgentRole::implementer, {"A", "C", "C"}),
                                   fx::slice("B", AgentRole::reviewer, {"D"})};
             },
             St::needsAttention,
             {"context task mismatch", "self dependency: A", "missing dependency: C", "missing dependency: C"}},
        });
}

TEST(DeliveryEvaluationBuilder, DependencyIssues) {
    const auto issues = [](std::vector<CodingAgentSlice> slices) {
        // The function needs only a plan, so the ids are random and irrelevant. Taking the slices
        // by value lets the chain below be passed, changed and passed again.
        return DeliveryEvaluationBuilder::dependencyIssues(fx::plan(Uuid::random(), std::move(slices)));
    };
    using R = AgentRole;
    // Both slices are part of the cycle, but it is reported once for the plan.
    EXPECT_EQ(issues({fx::slice("A", R::implementer, {"B"}), fx::slice("B", R::implementer, {"A"})}),
              (Lines{"dependency cycle"}));
    // A slice waiting for itself is named and also counts as a cycle, so it gives two issues.
    EXPECT_EQ(issues({fx::slice("A", R::implementer, {"A"})}), (Lines{"self dependency: A", "dependency cycle"}));
    // A title that no slice has cannot close a loop, so the missing dependency is the only issue.
    EXPECT_EQ(issues({fx::slice("A", R::implementer, {"C"})}), (Lines{"missing dependency: C"}));
    // The first A waits for B and B waits for A, so there is a cycle although the second A waits
    // for nothing.
    EXPECT_EQ(issues({fx::slice("A", R::implementer, {"B"}), fx::slice("A", R::implementer),
                      fx::slice("B", R::implementer, {"A"})}),
              (Lines{"duplicate slice title", "dependency cycle"}));
    // The first list of a repeated title wins: here the first A waits for nothing, so there is no cycle.
    EXPECT_EQ(issues({fx::slice("A", R::implementer), fx::slice("A", R::implementer, {"B"}),
                      fx::slice("B", R::implementer, {"A"})}),
              (Lines{"duplicate slice title"}));
    // A is reached twice, directly from C and through B; a shared dependency must not be taken for
    // a cycle.
    EXPECT_TRUE(issues({fx::slice("A", R::implementer), fx::slice("B", R::implementer, {"A"}),
                        fx::slice("C", R::implementer, {"A", "B"})})
                    .empty());

    // A chain far longer than any call stack would take, closed into a cycle at its end and left open.
    std::vector<CodingAgentSlice> chain;
    constexpr int length = 100'000;
    // Each slice waits for the next: s0 for s1, and so on up to s99999, which would wait for
    // s100000. That slice does not exist, so the last list is emptied below before the first
    // check.
    for (int index = 0; index < length; ++index)
        chain.push_back(fx::slice("s" + std::to_string(index), R::implementer, {"s" + std::to_string(index + 1)}));
    chain.back().dependsOn = {};
    EXPECT_TRUE(issues(chain).empty());
    // The last slice now waits for the first, so the walk has to follow all 100,000 links to come
    // back to its start.
    chain.back().dependsOn = {"s0"};
    EXPECT_EQ(issues(chain), (Lines{"dependency cycle"}));
}

// An execution run of the task, its evaluation with one required assertion, and one event.
void giveDeliveryRun(DeliveryState& state, RunAssertionStatus status) {
    state.run = ExecutionRun{};
    state.run->envelope.taskID = state.task.id;
    state.evaluation = RunEvaluationReport{};
    RunEvaluationAssertion assertion;
    assertion.status = status;
    assertion.required = true;
    state.evaluation->assertions = {assertion};
    // A model event, so it counts as an event of the run without being a tool event.
    state.events = {deliveryEvent(ExecutionEventCategory::model, ExecutionEventPhase::completed)};
}

TEST(DeliveryEvaluationBuilder, EvidenceLensRules) {
    struct Row {
        const char* name;
        void (*change)(DeliveryState&);
        St expected;
    };
    // A run is optional, but once there is one it must have a passing evaluation and at least one
    // event, or the lens drops from ready to developing.
    const std::vector<Row> rows = {
        {"whole chain without a run", [](DeliveryState&) {}, St::ready},
        {"run of the task that passed", [](DeliveryState& s) { giveDeliveryRun(s, RunAssertionStatus::passed); },
         St::ready},
        {"run whose evaluation failed", [](DeliveryState& s) { giveDeliveryRun(s, RunAssertionStatus::failed); },
         St::developing},
        {"passed run without events",
         [](DeliveryState& s) {
             giveDeliveryRun(s, RunAssertionStatus::passed);
             s.events.clear();
         },
         St::developing},
        {"context of another task", [](DeliveryState& s) { s.context.taskID = Uuid::random(); }, St::needsAttention},
        {"verification without commands is missing", [](DeliveryState& s) { s.verification->commands.clear(); },
         St::developing},
        {"only a review",
         [](DeliveryState& s) {
             // The context is not optional in the state, so a missing one is imitated by emptying
             // its evidence.
             s.context.evidence.clear();
             s.slices.reset();
             s.verification.reset();
         },
         St::developing},
        {"nothing",
         [](DeliveryState& s) {
             // The brief, plan and ledger are still there, yet the result is not observed: they
             // are not links of this chain.
             s.context.evidence.clear();
             s.slices.reset();
             s.verification.reset();
             s.review.reset();
         },
         St::notObserved},
    };
    for (const auto& row : rows) {
        DeliveryState state;
        row.change(state);
        EXPECT_EQ(state.item(Dim::evidence).state, row.expected) << row.name;
    }
    // A context of another task is listed as missing by the evidence lens and also reported by the
    // coherence lens, so one wrong id shows up in two items.
    DeliveryState foreign;
    foreign.context.taskID = Uuid::random();
    EXPECT_EQ(foreign.item(Dim::evidence).evidence.front(), "context=missing");
    EXPECT_EQ(foreign.item(Dim::coherence).state, St::needsAttention);
}

TEST(DeliveryEvaluationBuilder, ScopeLensRules) {
    DeliveryState state;
    // The first three counts come from the brief that ProjectChiefAgent writes, so a change to
    // that brief's content changes these numbers.
    EXPECT_EQ(state.item(Dim::scope).evidence,
              (Lines{"goals=4", "mvp items=5", "constraints=4", "pending approval gates=0"}));

    DeliveryState gate;
    gate.ledger->approvalGates[0].state = ChiefApprovalGateState::pending;
    EXPECT_EQ(gate.item(Dim::scope).state, St::needsAttention);
    EXPECT_EQ(gate.item(Dim::scope).evidence.back(), "pending approval gates=1");

    DeliveryState event;
    // An approval event waiting for input counts like a pending gate of the ledger. The tool event
    // in the same phase does not, so the total is 1 and not 2.
    event.events = {deliveryEvent(ExecutionEventCategory::approval, ExecutionEventPhase::needsInput),
                    deliveryEvent(ExecutionEventCategory::tool, ExecutionEventPhase::needsInput)};
    EXPECT_EQ(event.item(Dim::scope).state, St::needsAttention);
    EXPECT_EQ(event.item(Dim::scope).evidence.back(), "pending approval gates=1");

    DeliveryState architectureOnly;
    // Taking away the first decision has the same effect as leaving it merely proposed below: the
    // scope is no longer ready, but nothing needs attention.
    architectureOnly.ledger->decisions.erase(architectureOnly.ledger->decisions.begin());
    EXPECT_EQ(architectureOnly.item(Dim::scope).state, St::developing);
    DeliveryState proposed;
    proposed.ledger->decisions[0].state = ChiefDecisionState::proposed;
    EXPECT_EQ(proposed.item(Dim::scope).state, St::developing);
    DeliveryState noLedger;
    noLedger.ledger.reset();
    EXPECT_EQ(noLedger.item(Dim::scope).state, St::developing);
    DeliveryState noBrief;
    // The ledger is still present, but without a brief there is no scope to judge, so the evidence
    // is empty too.
    noBrief.brief.reset();
    EXPECT_EQ(noBrief.item(Dim::scope).state, St::notObserved);
    EXPECT_TRUE(noBrief.item(Dim::scope).evidence.empty());
}

}  // namespace
