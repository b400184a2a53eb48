/*
 * Checks how a run report turns its assertions into one conclusion and a closeout decision, and
 * how both types survive JSON. Two helpers build the inputs: one makes an assertion whose status
 * and required flag vary, the other wraps a list of them in a report with random IDs and a fixed
 * time. The tests then call the report directly, so no evaluator or event ledger is involved.
 */
#include "governance/RunEvaluationReport.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using Status = RunAssertionStatus;
using Dimension = RunEvaluationDimension;

namespace {

RunEvaluationAssertion assertion(Status status, bool required, Dimension dimension = Dimension::context) {
    return RunEvaluationAssertion::make(dimension, "code", status, required, {}, std::nullopt);
}

// The timestamp is constant but both IDs are random, so two calls never give equal reports; the
// round-trip test therefore keeps one report and compares against that.
RunEvaluationReport report(TaskType taskType, std::vector<RunEvaluationAssertion> assertions, bool isLegacy = false) {
    return RunEvaluationReport{
        Uuid::random(), Uuid::random(), taskType, std::move(assertions), dateFromUnixSeconds(1'780'000'000), isLegacy};
}

}  // namespace

TEST(RunEvaluationReport, ConclusionOverRequiredAssertions) {
    struct Case {
        std::vector<RunEvaluationAssertion> assertions;
        Status conclusion;
    };
    // Only required assertions count, and among them failed outranks notRun, which outranks
    // passed. The fourth row has one required notRun and one required failed and gives failed;
    // with nothing required the result is notRun, even if optional assertions failed.
    const Case cases[] = {
        {{}, Status::notRun},
        {{assertion(Status::failed, false), assertion(Status::passed, false)}, Status::notRun},
        {{assertion(Status::passed, true), assertion(Status::failed, false)}, Status::passed},
        {{assertion(Status::notRun, true), assertion(Status::failed, true)}, Status::failed},
        {{assertion(Status::passed, true), assertion(Status::notRun, true)}, Status::notRun},
    };
    for (const auto& c : cases) EXPECT_EQ(report(TaskType::implementation, c.assertions).conclusion(), c.conclusion);
}

TEST(RunEvaluationReport, CloseoutIsGatedForImplementationAndRelease) {
    const std::vector<RunEvaluationAssertion> passing{assertion(Status::passed, true),
                                                      assertion(Status::failed, false)};
    const std::vector<RunEvaluationAssertion> failing{assertion(Status::failed, true)};
    for (auto gated : {TaskType::implementation, TaskType::release}) {
        EXPECT_TRUE(report(gated, passing).canCloseout());
        // An empty report concludes notRun yet may close out, whereas a required assertion that is
        // itself notRun blocks, so closeout can't be reduced to comparing the conclusion with
        // passed.
        EXPECT_TRUE(report(gated, {}).canCloseout());
        EXPECT_FALSE(report(gated, failing).canCloseout());
        EXPECT_FALSE(report(gated, {assertion(Status::notRun, true)}).canCloseout());
        // The same assertions passed two lines of checks earlier, so the legacy flag alone blocks
        // a gated task.
        EXPECT_FALSE(report(gated, passing, true).canCloseout());
    }
    for (auto open : {TaskType::question, TaskType::planning, TaskType::review, TaskType::documentation}) {
        EXPECT_TRUE(report(open, failing).canCloseout());
        EXPECT_TRUE(report(open, failing, true).canCloseout());
    }
}

TEST(RunEvaluationAssertion, IdentityCutAndJson) {
    // The 400-character next action exceeds the limit, and make keeps the first 300.
    const auto sandbox = RunEvaluationAssertion::make(Dimension::sandbox, "resolved-policy-match", Status::passed, true,
                                                      {Uuid::random()}, std::string(400, 'n'));
    EXPECT_EQ(sandbox.id(), "Sandbox:resolved-policy-match");
    EXPECT_EQ(sandbox.nextAction, std::string(300, 'n'));
    EXPECT_EQ(RunEvaluationAssertion::make(Dimension::toolProtocol, "x", Status::notRun, false, {}).id(),
              "Tool Protocol:x");

    const auto encoded = json::encode(sandbox);
    EXPECT_EQ(encoded["dimension"], "Sandbox");
    EXPECT_EQ(json::decode<RunEvaluationAssertion>(encoded), sandbox);
    auto stored = encoded;
    // Decoding doesn't apply the cut that make does: 400 stored characters come back as 400, so
    // stored reports read back unchanged.
    stored["nextAction"] = std::string(400, 's');
    EXPECT_EQ(json::decode<RunEvaluationAssertion>(stored).nextAction, std::string(400, 's'));
    stored.erase("nextAction");
    EXPECT_FALSE(json::decode<RunEvaluationAssertion>(stored).nextAction);
    // Dimension names are matched with case, so the lower-case form is rejected rather than mapped
    // to the known dimension.
    stored["dimension"] = "sandbox";
    EXPECT_THROW(json::decode<RunEvaluationAssertion>(stored), JsonDecodeError);

    const auto whole = report(TaskType::review, {sandbox}, true);
    const auto reportJson = json::encode(whole);
    EXPECT_EQ(reportJson.size(), 6u);
    EXPECT_EQ(json::decode<RunEvaluationReport>(reportJson), whole);
    // All six keys are mandatory, and each pass removes one from a fresh copy so that a failure
    // points at that key alone.
    for (const char* key : {"id", "runID", "taskType", "assertions", "generatedAt", "isLegacy"}) {
        auto missing = reportJson;
        missing.erase(key);
        EXPECT_THROW(json::decode<RunEvaluationReport>(missing), JsonDecodeError) << key;
    }
}
