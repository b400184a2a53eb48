// The workflow engine hands a slice run to the executor through its narrow interface and returns the
// executor's report unchanged.
#include "slices/SliceRunExecutor.hpp"

#include "SliceTestSupport.hpp"
#include "TemporaryDirectory.hpp"

#include "evidence/MemorySessionRetriever.hpp"
#include "workflow/LocalWorkflowEngine.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tolvarine;

namespace {

// Wires a real executor into an engine and runs a plan of two slices twice, first normally and
// then with a stop that was requested beforehand. The engine gets its adapters and docs checker
// from the same executor that it holds as a shared pointer.
TEST(EngineSliceRunTest, TheEnginePassesTheRunToTheExecutorAndItsStopWithIt) {
    test::SliceSetup setup;
    test::TemporaryDirectory project;
    const auto executor = std::make_shared<SliceRunExecutor>(setup.executor());
    const LocalWorkflowEngine engine(
        setup.runner, executor->codexAdapter(), executor->claudeCodeAdapter(), executor->docsChecker(),
        HarnessAdapter{}, SecretRedactor(), ContextRanker(),
        MemorySessionRetriever::forCodexHome(setup.data.path() / "codex-home"),
        [](const std::string&) { return std::unique_ptr<RAGIndexStoring>(); }, executor);
    // The docs slice depends on the contract slice, which places it in a later wave. Its failure
    // in the first run comes from the empty project folder, not from the engine.
    const auto plan = test::makePlan({test::makeSlice("Contract", CodingSliceKind::contract),
                                      test::makeSlice("Docs", CodingSliceKind::docs, {"Contract"})});

    const auto report = engine.runSliceExecution(plan, {}, project.path(), {}, {}, test::allOn());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->planID, plan.id);
    ASSERT_EQ(report->results.size(), 2U);
    EXPECT_EQ(report->results[1].state, AgentWorkState::failed) << "the project has no governed documents";

    std::stop_source stop;
    // Requesting the stop before the call removes any race: no wave may begin, the reported
    // results carry the stopped summary, and the run does not count as a success.
    stop.request_stop();
    const auto stopped = engine.runSliceExecution(plan, {}, project.path(), {}, {}, test::allOn(), stop.get_token());
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->waves.empty());
    for (const auto& result : stopped->results) EXPECT_EQ(result.summary, SliceRunExecutor::stoppedSummary);
    EXPECT_FALSE(stopped->succeeded());
}

}  // namespace
