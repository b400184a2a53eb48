// The cross-project plan and its waves in their stored form, and the prompt contract's fingerprint.
#include "orchestration/CrossProjectOrchestrationPlan.hpp"
#include "orchestration/CrossProjectPromptContract.hpp"

#include "KnownDigests.hpp"
#include "OrchestrationFixtures.hpp"
#include "context/PromptPrivacy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Sets the required fields only. Waves, runs, planning issues and the prompt fingerprint stay
// absent and the session list empty, which the tests of the stored form build on.
CrossProjectOrchestrationPlan bareOrchestrationPlan() {
    CrossProjectOrchestrationPlan plan;
    plan.id = Uuid::random();
    plan.taskID = Uuid::random();
    plan.title = "Ship the shared login";
    plan.projectIDs = {Uuid::random(), Uuid::random()};
    plan.maxParallelism = 2;
    plan.status = CrossProjectPlanStatus::running;
    plan.createdAt = orchestrationTime;
    plan.updatedAt = orchestrationTime;
    return plan;
}

TEST(CrossProjectPromptContract, FingerprintsThePromptTrimmedAtBothEnds) {
    const CrossProjectPromptContract contract;
    // Each variant differs from "abc" only in white space at its ends, so all must give the same
    // digest. The last one uses Unicode spaces and a line separator, which trimming plain ASCII
    // blanks would leave in place.
    for (const auto* prompt : {"abc", "  abc", "abc\n", "\t\n abc \r\n", "\u2028abc\u00A0\u3000"}) {
        SCOPED_TRACE(prompt);
        EXPECT_EQ(contract.fingerprint(prompt), abcDigest);
    }
    // Inside the text everything counts: a blank, the case of a letter, and a doubled space each
    // change the fingerprint.
    EXPECT_NE(contract.fingerprint("a bc"), abcDigest);
    EXPECT_NE(contract.fingerprint("ABC"), abcDigest);
    EXPECT_NE(contract.fingerprint("Fix  the login"), contract.fingerprint("Fix the login"));
    EXPECT_EQ(contract.fingerprint(""), emptyDigest);
    // A prompt of nothing but white space trims to the empty text and so shares its digest.
    EXPECT_EQ(contract.fingerprint(" \n\t "), emptyDigest);
    EXPECT_EQ(contract.fingerprint("Ship it\n"), PromptPrivacy::fingerprint("Ship it"));

    // With no stored fingerprint there is nothing to compare, so any prompt matches. A plan
    // decoded without one relies on this below.
    EXPECT_TRUE(contract.matches(std::nullopt, "anything at all"));
    EXPECT_TRUE(contract.matches(abcDigest, " abc "));
    EXPECT_FALSE(contract.matches(abcDigest, "abcd"));
}

TEST(CrossProjectOrchestrationPlan, StoredFormOmitsAbsentOptionalsButWritesEmptyLists) {
    auto plan = bareOrchestrationPlan();
    const auto bare = json::encode(plan);
    std::vector<std::string> keys;
    for (auto it = bare.begin(); it != bare.end(); ++it) keys.push_back(it.key());
    // The keys are compared in the order they are written, so the order is part of the stored
    // form. The session list appears although it is empty, because it is not optional.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "taskID", "title", "projectIDs", "sessionIDs", "maxParallelism",
                                              "status", "createdAt", "updatedAt"}));
    const auto decoded = json::decode<CrossProjectOrchestrationPlan>(bare);
    EXPECT_EQ(decoded, plan);
    // The effective accessors turn an absent list into an empty one, so callers need not tell the
    // two apart.
    EXPECT_TRUE(decoded.effectiveExecutionWaves().empty());
    EXPECT_TRUE(decoded.effectiveProjectRuns().empty());
    EXPECT_TRUE(decoded.effectivePlanningIssues().empty());
    EXPECT_TRUE(CrossProjectPromptContract().matches(decoded.taskPromptFingerprint, "a prompt"));

    // A list that is present but empty is written as an empty array, unlike the absent one above,
    // which leaves no key.
    plan.projectRuns = std::vector<CrossProjectProjectRun>{};
    EXPECT_EQ(json::encode(plan)["projectRuns"], Json::array());

    // Fills every optional field, so the round trip below covers the full form.
    plan.executionWaves = std::vector<CrossProjectExecutionWave>{{1, {plan.projectIDs[0]}}, {2, {plan.projectIDs[1]}}};
    plan.projectRuns = std::vector<CrossProjectProjectRun>{
        runOf(plan.projectIDs[0], CrossProjectProjectRunStatus::completed, 1),
        runOf(plan.projectIDs[1], CrossProjectProjectRunStatus::queued, 2, {plan.projectIDs[0]})};
    plan.planningIssues = std::vector<std::string>{"legacy: Project is unavailable and cannot be dispatched."};
    plan.taskPromptFingerprint = CrossProjectPromptContract().fingerprint("Ship the shared login");
    plan.sessionIDs = {Uuid::random()};
    const auto full = json::encode(plan);
    EXPECT_EQ(full["executionWaves"][1], (Json{{"index", 2}, {"projectIDs", {plan.projectIDs[1].text()}}}));
    EXPECT_EQ(json::decode<CrossProjectOrchestrationPlan>(full), plan);
    EXPECT_EQ(json::decode<CrossProjectOrchestrationPlan>(full).effectiveProjectRuns().size(), 2u);
}

TEST(CrossProjectOrchestrationPlan, DecodingRefusesAMissingKeyAWrongTypeOrAnUnknownStatus) {
    const auto encoded = json::encode(bareOrchestrationPlan());
    // These are exactly the keys of the bare form, so each one it writes is also required on
    // reading.
    for (const auto* key :
         {"id", "taskID", "title", "projectIDs", "sessionIDs", "maxParallelism", "status", "createdAt", "updatedAt"}) {
        SCOPED_TRACE(key);
        auto missing = encoded;
        missing.erase(key);
        EXPECT_THROW(json::decode<CrossProjectOrchestrationPlan>(missing), JsonDecodeError);
    }
    // The number given as text is refused, not converted. Waves may be absent, but a wave that is
    // there must be complete: this one lacks its project IDs, and that fails the whole plan.
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, Json>>{{"status", "paused"},
                                                   {"maxParallelism", "2"},
                                                   {"projectIDs", "not a list"},
                                                   {"executionWaves", Json::array({{{"index", 1}}})}}) {
        SCOPED_TRACE(key);
        auto wrong = encoded;
        wrong[key] = value;
        EXPECT_THROW(json::decode<CrossProjectOrchestrationPlan>(wrong), JsonDecodeError);
    }
    EXPECT_EQ(enumFromName<CrossProjectPlanStatus>("needsAttention"), CrossProjectPlanStatus::needsAttention);
    // Names match by exact case, and an unknown one gives no value here, whereas decoding a plan
    // throws.
    EXPECT_EQ(enumFromName<CrossProjectPlanStatus>("Running"), std::nullopt);
}

}  // namespace
