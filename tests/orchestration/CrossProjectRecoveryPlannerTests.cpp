// Recovery of interrupted cross-project runs and the remediation prompt of failed completion gates.
#include "orchestration/CrossProjectRecoveryPlanner.hpp"

#include "OrchestrationFixtures.hpp"
#include "RepeatedText.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

using Status = CrossProjectProjectRunStatus;

// Covers two separate jobs: requeueing blocked runs that can continue, and turning failed gate
// results into a prompt. Recovery takes the whole list of runs, because a run's prerequisites are
// looked up among its neighbours; recoverableProjectIDs names the eligible runs, and
// rearmRecoverableRuns returns a list in the same order with those runs requeued. The prompt needs
// a single run and a project name, and yields no value when nothing failed. The tests keep nothing
// between calls, so one const planner serves them all.
const CrossProjectRecoveryPlanner planner;

// Each refused case departs from an accepted one in a single condition, so a condition dropped
// from the planner makes one named case fail.
TEST(CrossProjectRecoveryPlanner, OnlyABlockedRunWithAWaveNoSessionAndCompletedPrerequisitesIsRecoverable) {
    const auto done = Uuid::random();
    const auto attention = Uuid::random();
    const auto absent = Uuid::random();
    struct Case {
        std::string_view name;
        CrossProjectProjectRun run;
        bool recoverable;
    };
    // Built apart from the table because runOf has no parameter for a session.
    auto withSession = runOf(Uuid::random(), Status::blocked, 2, {done});
    withSession.sessionID = Uuid::random();
    const std::vector<Case> cases{
        {"blocked with completed prerequisite", runOf(Uuid::random(), Status::blocked, 2, {done}), true},
        {"blocked without dependencies", runOf(Uuid::random(), Status::blocked, 1), true},
        {"with a session", withSession, false},
        {"without a wave", runOf(Uuid::random(), Status::blocked, std::nullopt), false},
        {"queued", runOf(Uuid::random(), Status::queued, 2, {done}), false},
        {"running", runOf(Uuid::random(), Status::running, 2, {done}), false},
        {"needing attention", runOf(Uuid::random(), Status::needsAttention, 2, {done}), false},
        {"prerequisite needs attention", runOf(Uuid::random(), Status::blocked, 2, {done, attention}), false},
        {"prerequisite without a run", runOf(Uuid::random(), Status::blocked, 2, {absent}), false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The two companions give the ids done and attention a run to be found. The id absent
        // deliberately gets none, which shows that an unknown prerequisite counts as not
        // completed.
        const std::vector<CrossProjectProjectRun> runs{runOf(done, Status::completed, 1),
                                                       runOf(attention, Status::needsAttention, 1), testCase.run};
        const auto ids = planner.recoverableProjectIDs(runs);
        EXPECT_EQ(ids, testCase.recoverable ? std::vector<Uuid>{testCase.run.projectID} : std::vector<Uuid>{});
        const auto rearmed = planner.rearmRecoverableRuns(runs);
        // Results are compared by position: rearming keeps the order and the length of the list,
        // and leaves the companions as they were.
        EXPECT_EQ(rearmed[0], runs[0]);
        EXPECT_EQ(rearmed[1], runs[1]);
        EXPECT_EQ(rearmed[2].status, testCase.recoverable ? Status::queued : testCase.run.status);
        if (!testCase.recoverable) {
            // Comparing the whole run also catches a changed message, which the status check above
            // would miss.
            EXPECT_EQ(rearmed[2], testCase.run);
        }
    }
}

// When two runs share a project id, the earlier entry decides. With needsAttention before
// completed the waiting run stays blocked; with the same two statuses swapped it is recoverable. A
// lookup where later entries overwrite earlier ones would reverse both answers.
TEST(CrossProjectRecoveryPlanner, OnlyTheFirstRunOfAPrerequisiteCounts) {
    const auto dependency = Uuid::random();
    const auto waiting = runOf(Uuid::random(), Status::blocked, 3, {dependency});
    EXPECT_TRUE(planner
                    .recoverableProjectIDs({runOf(dependency, Status::needsAttention, 1),
                                            runOf(dependency, Status::completed, 2), waiting})
                    .empty());
    EXPECT_EQ(planner.recoverableProjectIDs(
                  {runOf(dependency, Status::completed, 1), runOf(dependency, Status::needsAttention, 2), waiting}),
              std::vector<Uuid>{waiting.projectID});
}

TEST(CrossProjectRecoveryPlanner, RearmingQueuesWithItsMessageAndKeepsEverythingElse) {
    const auto first = Uuid::random();
    const auto gate = gateOf(CrossProjectCompletionGateKind::npmTest);
    auto lone = runOf(first, Status::blocked, 1, {}, {gate});
    // Failed evidence does not stop a blocked run from being requeued, and both the results and
    // the history must survive it.
    lone.gateResults = std::vector<CrossProjectGateResult>{resultOf(gate, CrossProjectGateResultStatus::failed)};
    lone.gateAttempts = std::vector<CrossProjectGateAttempt>{
        {Uuid::random(), CrossProjectGateAttemptTrigger::initial, *lone.gateResults, orchestrationTime}};
    const auto completed = runOf(Uuid::random(), Status::completed, 1);
    const auto dependent = runOf(Uuid::random(), Status::blocked, 2, {completed.projectID});

    const auto rearmed = planner.rearmRecoverableRuns({lone, completed, dependent});
    ASSERT_EQ(rearmed.size(), 3u);
    // The expectation is a copy with just status and message changed, so the equality below proves
    // that every other compared field was kept.
    auto expectedLone = lone;
    expectedLone.status = Status::queued;
    expectedLone.message = "Ready to continue after interruption.";
    EXPECT_EQ(rearmed[0], expectedLone);
    EXPECT_EQ(rearmed[1], completed);
    auto expectedDependent = dependent;
    expectedDependent.status = Status::queued;
    // The message depends on the prerequisites: a run that has some is told they recovered, while
    // the one without any gets the interruption text above.
    expectedDependent.message = "Prerequisites recovered; ready to continue without rerunning completed projects.";
    EXPECT_EQ(rearmed[2], expectedDependent);
}

TEST(CrossProjectRecoveryPlanner, RecoverabilityIsDecidedBeforeAnyRunIsRearmed) {
    const auto first = runOf(Uuid::random(), Status::blocked, 1);
    // Its prerequisite is recoverable but not completed. Rearming that one merely makes it queued,
    // which still does not satisfy this run, so a single pass cannot release the whole chain.
    const auto second = runOf(Uuid::random(), Status::blocked, 2, {first.projectID});
    EXPECT_EQ(planner.recoverableProjectIDs({first, second}), std::vector<Uuid>{first.projectID});
    const auto rearmed = planner.rearmRecoverableRuns({first, second});
    EXPECT_EQ(rearmed[0].status, Status::queued);
    EXPECT_EQ(rearmed[1], second);
    EXPECT_TRUE(planner.rearmRecoverableRuns({}).empty());
}

TEST(CrossProjectRecoveryPlanner, TheRemediationPromptListsTheFirstEightFailedResultsInStoredOrder) {
    std::vector<CrossProjectGateResult> results;
    // Twelve results with passes at 3 and 6 leave ten failures. The first eight of those are 0, 1,
    // 2, 4, 5, 7, 8 and 9, so 10 and 11 fall off the end. The limit therefore counts failures, not
    // stored results.
    for (int index = 0; index < 12; ++index) {
        // Alternating the kinds makes grouping or sorting by kind visible, since the prompt must
        // follow the stored order.
        const auto kind =
            index % 2 == 0 ? CrossProjectCompletionGateKind::npmTest : CrossProjectCompletionGateKind::requiredArtifact;
        const auto status =
            index == 3 || index == 6 ? CrossProjectGateResultStatus::passed : CrossProjectGateResultStatus::failed;
        results.push_back(resultOf(gateOf(kind), status, "finding " + std::to_string(index)));
    }
    auto run = runOf(Uuid::random(), Status::needsAttention, 1);
    run.gateResults = results;
    const auto prompt = planner.gateRemediationPrompt(run, "widgets");
    ASSERT_TRUE(prompt.has_value());
    // The whole text is fixed, including the blank line before the evidence and the lack of a
    // newline after the last item.
    EXPECT_EQ(*prompt,
              "The governed completion gates for widgets did not pass.\n"
              "Fix only the local project issues supported by this evidence, then run the relevant verification.\n"
              "Do not approve requests, push, provision remote resources, or weaken/remove the configured gates.\n"
              "\n"
              "Gate evidence:\n"
              "- npm Test: finding 0\n"
              "- Required Artifact: finding 1\n"
              "- npm Test: finding 2\n"
              "- npm Test: finding 4\n"
              "- Required Artifact: finding 5\n"
              "- Required Artifact: finding 7\n"
              "- npm Test: finding 8\n"
              "- Required Artifact: finding 9");
}

TEST(CrossProjectRecoveryPlanner, TheRemediationPromptIsRedactedThenCutTo4000Characters) {
    auto run = runOf(Uuid::random(), Status::needsAttention, 1);
    const auto docs = gateOf(CrossProjectCompletionGateKind::docsGovernance);
    // The spaces around the summary have to survive, while the password's name and value are
    // replaced together by one marker. The semicolon before it and the word after it stay.
    run.gateResults = std::vector<CrossProjectGateResult>{
        resultOf(docs, CrossProjectGateResultStatus::failed, "  keeps spaces; password=hunter2 leaked  ")};
    const auto redacted = planner.gateRemediationPrompt(run, "api token service");
    ASSERT_TRUE(redacted.has_value());
    EXPECT_TRUE(endsWith(*redacted, "\n- Docs Governance:   keeps spaces; [REDACTED] leaked  ")) << *redacted;
    EXPECT_FALSE(contains(*redacted, "hunter2"));

    (*run.gateResults)[0].summary = repeated("ü", 1'500);
    (*run.gateResults).push_back(resultOf(docs, CrossProjectGateResultStatus::failed, repeated("ö", 3'000)));
    const auto cut = planner.gateRemediationPrompt(run, "widgets");
    ASSERT_TRUE(cut.has_value());
    // The limit counts characters as a reader sees them. The two summaries alone hold 1,500 +
    // 3,000 = 4,500, so a cut is certain, and as their letters take two bytes each in UTF-8, a
    // limit in bytes would stop far too early.
    EXPECT_EQ(graphemeCount(*cut), 4'000u);
    // The cut falls inside the second evidence line.
    const auto secondLine = cut->find("\n- Docs Governance: ö");
    ASSERT_NE(secondLine, std::string::npos);
    // The offset 20 is the length of the line's lead-in: a newline, the dash and space, the 15
    // characters of the title, then the colon and space. What follows must be whole letters that
    // fill exactly the rest of the 4,000, with no ellipsis or other mark at the cut.
    EXPECT_EQ(cut->substr(secondLine + 20), repeated("ö", 4'000 - graphemeCount(cut->substr(0, secondLine + 20))));
}

// Three states give no prompt: an empty result list, a list with just a passed result, and an
// unset list. The last one also guards against reading the optional without checking it.
TEST(CrossProjectRecoveryPlanner, NoPromptWithoutAFailedResult) {
    const auto gate = gateOf(CrossProjectCompletionGateKind::swiftBuild);
    auto run = runOf(Uuid::random(), Status::completed, 1, {}, {gate});
    EXPECT_EQ(planner.gateRemediationPrompt(run, "widgets"), std::nullopt);
    run.gateResults = std::vector<CrossProjectGateResult>{resultOf(gate, CrossProjectGateResultStatus::passed)};
    EXPECT_EQ(planner.gateRemediationPrompt(run, "widgets"), std::nullopt);
    run.gateResults.reset();
    EXPECT_EQ(planner.gateRemediationPrompt(run, "widgets"), std::nullopt);
}

}  // namespace
