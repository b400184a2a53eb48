// The wave loop of the slice executor on slices whose work starts no process (contract slices, which are
// accepted, docs slices checked in a project without documents, which fail, and slices whose work is
// switched off, which are skipped): the waves, the skips after a failure, missing and cyclic
// dependencies, and the order of the report.
#include "slices/SliceRunExecutor.hpp"

#include "SliceTestSupport.hpp"
#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tolvarine;
using tolvarine::test::makePlan;
using tolvarine::test::makeSlice;

namespace {

// Verification on (a docs slice in an empty project fails), model work off.
const SliceExecutionOptions waveOptions{false, true, 30};

// GoogleTest builds a new fixture for each test, so no test sees the data folder or project folder
// of another. Neither `codex()` nor `claude()` is called on the setup, because the slices used
// here finish without starting a program.
class SliceWaveTest : public ::testing::Test {
protected:
    test::SliceSetup setup;
    // Nothing may be written here: the tests that need a failing slice rely on a docs slice
    // finding no documents in this folder.
    test::TemporaryDirectory project;

    // Passes no routes, so slices run through this helper work with the placeholder route. A test
    // that needs a route has to call the executor itself.
    SliceExecutionReport run(const MultiAgentCodingPlan& plan, const SliceExecutionOptions& options = waveOptions) {
        return setup.executor().run(plan, {}, project.path(), {}, {}, options);
    }
};

// A wave lists the slices that were started, including those that then skipped their own work. A
// slice skipped because of a dependency is in no wave and shows up only among the results.
std::vector<std::vector<std::string>> waveTitles(const SliceExecutionReport& report) {
    std::vector<std::vector<std::string>> titles;
    for (const auto& wave : report.waves) titles.push_back(wave.sliceTitles);
    return titles;
}

std::vector<std::string> resultTitles(const SliceExecutionReport& report) {
    std::vector<std::string> titles;
    for (const auto& result : report.results) titles.push_back(result.sliceTitle.value_or("<none>"));
    return titles;
}

// Returns a reference into the report, so the report must be kept in a variable while the result
// is used. Where titles repeat, the first result is the one found.
const AgentWorkResult& resultOf(const SliceExecutionReport& report, const std::string& title) {
    const auto found = std::ranges::find(report.results, std::optional(title), &AgentWorkResult::sliceTitle);
    EXPECT_NE(found, report.results.end()) << title;
    return *found;
}

// Success means that nothing failed or was blocked, not that some work was done, so a plan without
// slices succeeds and still carries its task and plan ids.
TEST_F(SliceWaveTest, AnEmptyPlanGivesAnEmptyReport) {
    const auto plan = makePlan({});
    const auto report = run(plan);
    EXPECT_EQ(report.taskID, plan.taskID);
    EXPECT_EQ(report.planID, plan.id);
    EXPECT_TRUE(report.results.empty());
    EXPECT_TRUE(report.commands.empty());
    EXPECT_TRUE(report.skippedChecks.empty());
    EXPECT_TRUE(report.waves.empty());
    EXPECT_TRUE(report.dependencyIssues.empty());
    EXPECT_TRUE(report.succeeded());
}

TEST_F(SliceWaveTest, SlicesRunInDependencyWavesNumberedFromOne) {
    const auto report = run(
        makePlan({makeSlice("A", CodingSliceKind::contract), makeSlice("B", CodingSliceKind::contract, {"A"}),
                  makeSlice("C", CodingSliceKind::contract, {"A"}), makeSlice("D", CodingSliceKind::contract, {"B"})}));
    // B and C both wait only for A, so they share the second wave. D needs B and therefore cannot
    // join it, although the plan's limit of 4 leaves room.
    EXPECT_EQ(waveTitles(report), (std::vector<std::vector<std::string>>{{"A"}, {"B", "C"}, {"D"}}));
    ASSERT_EQ(report.waves.size(), 3U);
    for (std::size_t index = 0; index < 3; ++index) EXPECT_EQ(report.waves[index].index, std::int64_t(index) + 1);
    EXPECT_EQ(resultTitles(report), (std::vector<std::string>{"A", "B", "C", "D"}));
    for (const auto& result : report.results) {
        EXPECT_EQ(result.state, AgentWorkState::succeeded);
        // Both counts are 0 because `makeSlice` sets neither path targets nor acceptance checks.
        EXPECT_EQ(result.summary, "Contract slice accepted 0 owned path target(s) with 0 acceptance check(s).");
    }
    EXPECT_TRUE(report.succeeded());
    // The peak is the width of the widest wave, here B with C, and not the limit of 4 that the
    // plan allows.
    EXPECT_EQ(report.peakParallelism(), 2);
    EXPECT_EQ(report.waveIndex(std::string("C")), 2);
}

// The three slices are independent and would fit in one wave, so three waves of one show that 0
// and -3 both act as a limit of 1. Every wave must take at least one slice for the loop to get on.
TEST_F(SliceWaveTest, AParallelismBelowOneRunsOneSliceAtATime) {
    for (const std::int64_t limit : {0, -3}) {
        const auto report =
            run(makePlan({makeSlice("A", CodingSliceKind::contract), makeSlice("B", CodingSliceKind::contract),
                          makeSlice("C", CodingSliceKind::contract)},
                         limit));
        EXPECT_EQ(waveTitles(report), (std::vector<std::vector<std::string>>{{"A"}, {"B"}, {"C"}})) << limit;
    }
}

TEST_F(SliceWaveTest, ImplementationAndIntegrationSlicesRunInWavesOfTheirOwn) {
    const std::vector ready{makeSlice("X", CodingSliceKind::tests), makeSlice("Y", CodingSliceKind::implementation),
                            makeSlice("Z", CodingSliceKind::docs)};
    // All three slices are ready and the limit would admit them together, yet Y is taken alone and
    // ahead of X, which stands before it.
    const auto wave = SliceRunExecutor::executionWave(ready, 3);
    ASSERT_EQ(wave.size(), 1U);
    EXPECT_EQ(wave.front().title, "Y");

    // Model work and verification off: every slice is skipped by its own work and nothing runs.
    const auto report =
        run(makePlan({makeSlice("X", CodingSliceKind::tests), makeSlice("Y", CodingSliceKind::implementation),
                      makeSlice("Z", CodingSliceKind::docs), makeSlice("W", CodingSliceKind::contract),
                      makeSlice("V", CodingSliceKind::integration, {"X"}), makeSlice("U", CodingSliceKind::contract)},
                     3),
            SliceExecutionOptions{false, false, 30});
    // Y goes first by its kind. X, Z and W then fill the limit of 3, which leaves U over. V is
    // ready once X is done and takes a wave alone, so U comes last.
    EXPECT_EQ(waveTitles(report), (std::vector<std::vector<std::string>>{{"Y"}, {"X", "Z", "W"}, {"V"}, {"U"}}));
}

TEST_F(SliceWaveTest, AFailureSkipsEveryDependantBeforeAnythingElseRuns) {
    const auto report = run(makePlan(
        {makeSlice("A", CodingSliceKind::docs), makeSlice("B", CodingSliceKind::contract, {"A"}),
         makeSlice("C", CodingSliceKind::contract, {"B"}), makeSlice("D", CodingSliceKind::contract),
         makeSlice("E", CodingSliceKind::contract, {"D", "A"}), makeSlice("F", CodingSliceKind::contract, {"D"})}));
    // A fails in the first wave, but D beside it still completes, and F, which needs only D, runs
    // next. B, C and E are settled between the two waves without running.
    EXPECT_EQ(waveTitles(report), (std::vector<std::vector<std::string>>{{"A", "D"}, {"F"}}));
    EXPECT_EQ(resultTitles(report), (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));

    EXPECT_EQ(resultOf(report, "A").state, AgentWorkState::failed);
    EXPECT_EQ(resultOf(report, "B").state, AgentWorkState::skipped);
    EXPECT_EQ(resultOf(report, "B").summary, "Skipped because required slice evidence failed: A.");
    EXPECT_EQ(resultOf(report, "B").residualRisks, std::vector<std::string>{"Dependency failure blocked B."});
    EXPECT_EQ(resultOf(report, "C").summary, "Skipped because required slice evidence failed: B.");
    // E also depends on D, but D succeeded, so only A is named as the cause.
    EXPECT_EQ(resultOf(report, "E").summary, "Skipped because required slice evidence failed: A.");
    // A blocked slice never starts, so its two times are the same moment and it has no command.
    EXPECT_EQ(resultOf(report, "E").startedAt, resultOf(report, "E").completedAt);
    EXPECT_FALSE(resultOf(report, "E").command);
    EXPECT_EQ(resultOf(report, "F").state, AgentWorkState::succeeded);
    // The order shows how the failure spreads: B and E depend on A directly and are blocked first,
    // then C is blocked through B. The results, by contrast, stay in plan order.
    EXPECT_EQ(report.dependencyIssues,
              (std::vector<std::string>{"Dependency failure blocked B.", "Dependency failure blocked E.",
                                        "Dependency failure blocked C."}));
    EXPECT_FALSE(report.succeeded());
}

// The skipped state alone does not block dependants. In the test above C is blocked by a skipped
// B, because B was skipped for a failure; here the slice merely had its work switched off, so
// "After" runs.
TEST_F(SliceWaveTest, ASliceSkippedByItsOwnWorkLetsItsDependantsRun) {
    const auto report = run(makePlan({makeSlice("Tests", CodingSliceKind::tests),
                                      makeSlice("After", CodingSliceKind::contract, {"Tests"})}),
                            SliceExecutionOptions{false, false, 30});
    EXPECT_EQ(resultOf(report, "Tests").state, AgentWorkState::skipped);
    EXPECT_EQ(resultOf(report, "Tests").summary, "Verification commands were disabled for this slice run.");
    EXPECT_EQ(resultOf(report, "After").state, AgentWorkState::succeeded);
    EXPECT_EQ(report.skippedChecks, std::vector<std::string>{"Tests slice verification command disabled."});
    EXPECT_TRUE(report.dependencyIssues.empty());
    EXPECT_TRUE(report.succeeded());
}

TEST_F(SliceWaveTest, MissingCyclicAndSelfDependenciesAreSkippedOnceNothingElseIsReady) {
    const auto report = run(
        makePlan({makeSlice("A", CodingSliceKind::contract, {"B"}), makeSlice("B", CodingSliceKind::contract, {"A"}),
                  makeSlice("Ready", CodingSliceKind::contract), makeSlice("Self", CodingSliceKind::contract, {"Self"}),
                  makeSlice("Lost", CodingSliceKind::contract, {"Ready", "Nowhere"})}));
    EXPECT_EQ(waveTitles(report), (std::vector<std::vector<std::string>>{{"Ready"}}));
    EXPECT_EQ(resultOf(report, "A").summary, "Skipped because dependencies could not be resolved: B.");
    // A has its entry by the time B is handled.
    EXPECT_EQ(resultOf(report, "B").summary, "Skipped because dependencies could not be resolved: .");
    // Self has no entry of its own yet when its missing dependencies are gathered, so it names
    // itself.
    EXPECT_EQ(resultOf(report, "Self").summary, "Skipped because dependencies could not be resolved: Self.");
    // Ready has already run by then, so only the title that no slice carries is reported.
    EXPECT_EQ(resultOf(report, "Lost").summary, "Skipped because dependencies could not be resolved: Nowhere.");
    EXPECT_EQ(resultOf(report, "Lost").residualRisks,
              std::vector<std::string>{"Missing or cyclic dependency blocked Lost."});
    // Four slices are blocked but the check is listed once, while the dependency issues keep one
    // entry for each slice.
    EXPECT_EQ(report.skippedChecks, std::vector<std::string>{std::string(SliceRunExecutor::missingDependencyCheck)});
    EXPECT_EQ(report.dependencyIssues.size(), 4U);
    EXPECT_FALSE(report.succeeded());
}

TEST_F(SliceWaveTest, SlicesSharingATitleEachGetAResultAndTheLaterStateCounts) {
    // One at a time: the first "Same" succeeds, which makes "Other" ready, but the second "Same" comes
    // first in the plan, fails, and its state is the one the title keeps.
    const auto report =
        run(makePlan({makeSlice("Same", CodingSliceKind::contract), makeSlice("Same", CodingSliceKind::docs),
                      makeSlice("Other", CodingSliceKind::contract, {"Same"})},
                     1));
    // "Other" gets no wave: with a limit of 1 the second "Same" takes the turn before it, and its
    // failure then blocks "Other".
    EXPECT_EQ(waveTitles(report), (std::vector<std::vector<std::string>>{{"Same"}, {"Same"}}));
    EXPECT_EQ(resultTitles(report), (std::vector<std::string>{"Same", "Same", "Other"}));
    // Read by position, since a lookup by title would find the first "Same" both times.
    EXPECT_EQ(report.results[0].state, AgentWorkState::succeeded);
    EXPECT_EQ(report.results[1].state, AgentWorkState::failed);
    EXPECT_EQ(report.results[2].summary, "Skipped because required slice evidence failed: Same.");
}

TEST_F(SliceWaveTest, ASliceWithoutARouteRunsWithThePlaceholderRoute) {
    const auto plan = makePlan({makeSlice("A", CodingSliceKind::contract)});
    ModelRoute planner;
    planner.role = AgentRole::planner;
    planner.displayName = "Planner route";
    const auto executor = setup.executor();
    const auto item = executor.workItem(plan.slices.front(), plan, {planner}, {});
    // The only route given is for the planner role, while `makeSlice` assigns the implementer
    // role. The route is matched by role, so none fits, and the placeholder is made for the
    // slice's own role.
    EXPECT_EQ(item.route, SliceRunExecutor::missingRoute(AgentRole::implementer));
    EXPECT_EQ(item.route.displayName, "Missing route");
    EXPECT_EQ(item.route.modelID, "missing-route");
    EXPECT_EQ(item.route.rationale, "No route was available for this slice.");
    // The prompt handed on is the planner's handoff text for this slice within its plan, so a
    // change to that text changes what an agent is given.
    EXPECT_EQ(item.prompt, executor.planner().handoffPrompt(plan.slices.front(), plan));
    EXPECT_FALSE(item.modelBinding);

    const auto report = executor.run(plan, {planner}, project.path(), {}, {}, waveOptions);
    EXPECT_EQ(report.results.front().state, AgentWorkState::succeeded);
}

TEST_F(SliceWaveTest, RepeatedSkippedChecksAreListedOnceInFirstOrder) {
    const auto report = run(makePlan({makeSlice("T1", CodingSliceKind::tests), makeSlice("D1", CodingSliceKind::docs),
                                      makeSlice("T2", CodingSliceKind::tests)}),
                            SliceExecutionOptions{false, false, 30});
    // T2 gives the same text as T1 and is dropped, so the tests entry keeps its first place ahead
    // of the one from D1.
    EXPECT_EQ(report.skippedChecks, (std::vector<std::string>{"Tests slice verification command disabled.",
                                                              "Docs slice verification command disabled."}));
}

}  // namespace
