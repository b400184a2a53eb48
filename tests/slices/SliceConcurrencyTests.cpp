// Whole slice runs on the fake agents: the slices of a wave run at once up to the plan's parallelism, the
// report is the same whatever order they finish in, and a stop ends every agent a wave started (their
// descendants too) and starts nothing more.
#include "slices/SliceRunExecutor.hpp"

#include "ProcessWatch.hpp"
#include "ScratchGitRepository.hpp"
#include "SliceTestSupport.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using namespace tolvarine;
using tolvarine::test::makePlan;
using tolvarine::test::makeSlice;
using tolvarine::test::plannedTaskOf;
using tolvarine::test::readyBinding;

namespace {

// Slices that run as read-only model tasks on the fake Codex program, each steered by its prompt.
struct CodexPlan {
    MultiAgentCodingPlan plan;
    std::map<Uuid, PlannedTask> tasks;
    std::map<Uuid, ResolvedModelBinding> bindings;

    explicit CodexPlan(std::int64_t maxParallelism) { plan = makePlan({}, maxParallelism); }

    CodexPlan& add(const std::string& title, const std::string& directives, std::vector<std::string> dependsOn = {},
                   ModelExecutionBackend backend = ModelExecutionBackend::codexAppServer) {
        auto slice =
            makeSlice(title, CodingSliceKind::tests, std::move(dependsOn), "Review " + title + "\n" + directives);
        tasks.emplace(slice.id, plannedTaskOf(slice, PlannedTaskKind::review));
        bindings.emplace(slice.id, readyBinding(backend, "runtime-default"));
        plan.slices.push_back(std::move(slice));
        return *this;
    }
};

// What a report says, without its ids and times.
std::vector<std::string> reportShape(const SliceExecutionReport& report) {
    std::vector<std::string> lines;
    for (const auto& result : report.results)
        lines.push_back(*result.sliceTitle + " " + std::string(enumName(result.state)) + " " + result.summary);
    for (const auto& wave : report.waves)
        lines.push_back(std::to_string(wave.index) + ": " + join(wave.sliceTitles, ","));
    for (const auto& command : report.commands) lines.push_back(std::to_string(command.exitCode.value_or(-1)));
    lines.insert(lines.end(), report.skippedChecks.begin(), report.skippedChecks.end());
    lines.insert(lines.end(), report.dependencyIssues.begin(), report.dependencyIssues.end());
    return lines;
}

class SliceConcurrencyTest : public ::testing::Test {
protected:
    test::SliceSetup setup;
    test::ScratchGitRepository repository;

    SliceConcurrencyTest() {
        setup.codex();
        setup.claude();
    }

    SliceExecutionReport run(const CodexPlan& plan, std::stop_token stop = {}) {
        return setup.executor().run(plan.plan, {}, repository.path(), plan.tasks, plan.bindings, test::allOn(60), stop);
    }
};

TEST_F(SliceConcurrencyTest, TheSlicesOfAWaveRunAtOnceUpToThePlansParallelism) {
    // Each of the four waits until all four have started, which only a wave of four running together allows.
    CodexPlan wide(4);
    for (const auto* title : {"A", "B", "C", "D"}) wide.add(title, "fake-codex: meet 4");
    const auto together = run(wide);
    EXPECT_EQ(together.peakParallelism(), 4);
    for (const auto& result : together.results) EXPECT_EQ(result.state, AgentWorkState::succeeded) << result.summary;
    EXPECT_TRUE(together.succeeded());

    // Five slices with a limit of two never have more than two agents running.
    test::SliceSetup limited;
    limited.codex();
    setup.codexPath = limited.codexPath;
    CodexPlan narrow(2);
    for (const auto* title : {"A", "B", "C", "D", "E"}) narrow.add(title, "fake-codex: sleep 0.2");
    const auto report = run(narrow);
    std::vector<std::size_t> sizes;
    for (const auto& wave : report.waves) sizes.push_back(wave.sliceTitles.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
    const auto counts = limited.runningCounts();
    ASSERT_EQ(counts.size(), 5U);
    EXPECT_LE(*std::ranges::max_element(counts), 2);
    EXPECT_TRUE(report.succeeded());
}

TEST_F(SliceConcurrencyTest, TheReportIsTheSameWhateverOrderTheSlicesFinishIn) {
    // The same plan twice: first the agents end in plan order, then in reverse (each waits until the next
    // has ended).
    CodexPlan forward(4);
    forward.add("First", "fake-codex: name first")
        .add("Second", "fake-codex: after first\nfake-codex: name second")
        .add("Third", "fake-codex: after second\nfake-codex: fail")
        .add("After", "", {"Third"});
    CodexPlan backward(4);
    backward.add("First", "fake-codex: after second")
        .add("Second", "fake-codex: after third\nfake-codex: name second")
        .add("Third", "fake-codex: name third\nfake-codex: fail")
        .add("After", "", {"Third"});

    const auto inOrder = run(forward);
    test::SliceSetup other;
    other.codex();
    setup.codexPath = other.codexPath;
    const auto reversed = run(backward);

    for (const auto* report : {&inOrder, &reversed}) {
        ASSERT_EQ(report->results.size(), 4U);
        EXPECT_EQ(report->results[2].state, AgentWorkState::failed);
        EXPECT_EQ(report->results[3].summary, "Skipped because required slice evidence failed: Third.");
    }
    EXPECT_EQ(reportShape(inOrder), reportShape(reversed));
    // The commands stand in plan order too.
    for (const auto* report : {&inOrder, &reversed}) {
        ASSERT_EQ(report->commands.size(), 3U);
        EXPECT_EQ(report->commands[2].exitCode, 3);
    }
}

TEST_F(SliceConcurrencyTest, AStopEndsEveryAgentOfTheWaveAndStartsNothingMore) {
    CodexPlan plan(3);
    plan.add("Hangs", "fake-codex: hang")
        .add("Ignores the end", "fake-codex: exit-zero-on-term")
        .add("Claude tool", "", {}, ModelExecutionBackend::claudeCode)
        .add("Next wave", "", {"Hangs"})
        .add("Independent", "fake-codex: name never");
    // The Claude Code agent hangs with a tool in a session of its own, out of its process group.
    setup.claude({{"FAKE_CLAUDE_BEHAVIOUR", "detached-tool"}});

    std::stop_source stop;
    SliceExecutionReport report;
    std::thread running([&] { report = run(plan, stop.get_token()); });
    // Two Codex runs, the Claude Code program and its tool.
    const auto pids = test::readPids(setup.pids(), 4);
    stop.request_stop();
    running.join();
    ASSERT_EQ(pids.size(), 4U);
    EXPECT_TRUE(test::waitUntilNoneRuns(pids)) << "every agent of the wave and the tool are gone";
    EXPECT_TRUE(test::processesRunning({"sleep", "600"}).empty());

    ASSERT_EQ(report.results.size(), 5U);
    EXPECT_EQ(report.waves.size(), 1U);
    for (std::size_t index = 0; index < 3; ++index) {
        const auto& result = report.results[index];
        EXPECT_EQ(result.state, AgentWorkState::failed) << *result.sliceTitle;
        if (result.command) {
            EXPECT_NE(result.command->exitCode, std::optional<std::int32_t>(0)) << *result.sliceTitle;
        }
    }
    EXPECT_TRUE(contains(report.results[0].summary, "[stopped]")) << report.results[0].summary;
    EXPECT_TRUE(contains(report.results[1].summary, "[stopped]")) << report.results[1].summary;
    for (std::size_t index = 3; index < 5; ++index) {
        EXPECT_EQ(report.results[index].state, AgentWorkState::failed);
        EXPECT_EQ(report.results[index].summary, SliceRunExecutor::stoppedSummary);
    }
    EXPECT_NE(std::ranges::find(report.skippedChecks, std::string(SliceRunExecutor::stoppedCheck)),
              report.skippedChecks.end());
    EXPECT_FALSE(report.succeeded());
    EXPECT_FALSE(pathExists(setup.rendezvous() / "done-never"));
}

}  // namespace
