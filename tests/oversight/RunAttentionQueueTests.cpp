/*
 * Checks how the attention queue turns the state of a run into items a person should act on. Each
 * builder takes one source, such as a plan, ledger, slice report, verification, review, agent
 * session or cross-project run, and the tests compare the items' ids, kinds, priorities, wording
 * and evidence. Sources that need no action must give nothing. The last test covers the steps that
 * work on finished lists: sorting by priority and title, and dropping repeats. Most ids are
 * random, so expected ids are built from the records themselves.
 */
#include "oversight/RunAttentionQueue.hpp"

#include "OversightFixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;
namespace fx = tolvarine::oversight_fixtures;

namespace {

using Items = RunAttentionQueue::Items;
using Lines = std::vector<std::string>;

// The parameters are ordered by how often tests vary them, not in the field order of
// RunAttentionItem, so the two must not be mixed up. The defaults give items that differ in title
// and priority alone.
RunAttentionItem attention(std::string title, RunAttentionPriority priority, std::string id = "x",
                           RunAttentionKind kind = RunAttentionKind::risk, std::string detail = "d") {
    return RunAttentionItem{std::move(id), kind, priority, std::move(title), std::move(detail), {}};
}

// The reason code and fingerprint are fixed because the plan test expects them again as an item's
// detail and evidence.
TaskCheckResult check(TaskCheckCategory category, RunAssertionStatus status, bool required) {
    TaskCheckResult out;
    out.id = Uuid::random();
    out.definition.category = category;
    out.definition.required = required;
    out.status = status;
    out.reasonCode = "coverage-missing";
    out.evidenceFingerprints = {"abc"};
    return out;
}

// The transcript has no thread, pending request or error unless a test adds them, so the fallback
// wording can be seen.
ExternalAgentSession agentSession(CodexAppServerTranscriptStatus status) {
    ExternalAgentSession session;
    session.id = Uuid::random();
    session.name = "Docs agent";
    session.projectPath = "/p/docs";
    session.transcript.status = status;
    return session;
}

// Null pointers and empty lists are normal input, for a run that has not reached that stage, and
// must give an empty result without failing.
TEST(RunAttentionQueue, NothingGivenGivesNothing) {
    EXPECT_TRUE(RunAttentionQueue::goalPlanItems(nullptr, nullptr, {}).empty());
    EXPECT_TRUE(RunAttentionQueue::approvalItems(nullptr).empty());
    EXPECT_TRUE(RunAttentionQueue::executionItems(nullptr, {}).empty());
    EXPECT_TRUE(RunAttentionQueue::verificationItems(nullptr).empty());
    EXPECT_TRUE(RunAttentionQueue::crossProjectItems(nullptr).empty());
    EXPECT_FALSE(RunAttentionQueue::docsGovernanceItem(0));
    // A negative count is treated like zero and gives no item.
    EXPECT_FALSE(RunAttentionQueue::docsGovernanceItem(-2));
    const auto docs = RunAttentionQueue::docsGovernanceItem(3);
    ASSERT_TRUE(docs);
    EXPECT_EQ(*docs, (RunAttentionItem{"docs-governance-issues",
                                       RunAttentionKind::failure,
                                       RunAttentionPriority::high,
                                       "Documentation governance needs attention",
                                       "The governed documentation check reports 3 issue(s).",
                                       {"docsIssueCount=3"}}));
}

TEST(RunAttentionQueue, GoalPlanChecksAndProposals) {
    PlanRevision plan;
    plan.id = Uuid::random();
    plan.version = 3;
    plan.state = PlanRevisionState::proposed;
    PlanReconciliation reconciliation;
    // Four checks of which two may show up. A failed check that isn't required and a required one
    // that passed are dropped, while a required check that has not run counts just like a failed
    // one.
    reconciliation.checks = {check(TaskCheckCategory::goalCoverage, RunAssertionStatus::failed, true),
                             check(TaskCheckCategory::pathOwnership, RunAssertionStatus::failed, false),
                             check(TaskCheckCategory::modelCapability, RunAssertionStatus::notRun, true),
                             check(TaskCheckCategory::policySandbox, RunAssertionStatus::passed, true)};
    TaskUpdateProposal proposal;
    proposal.id = Uuid::random();
    proposal.reasonCodes = {"owner-changed"};
    // The texts of both operations must end up in one detail, joined by a space in this order.
    proposal.operations = {TaskUpdateOperation{Uuid::random(), TaskUpdateOperationKind::replace, {}, "Split A."},
                           TaskUpdateOperation{Uuid::random(), TaskUpdateOperationKind::replace, {}, "Drop B."}};
    const std::vector<TaskUpdateProposal> proposals = {proposal};
    const auto items = RunAttentionQueue::goalPlanItems(&plan, &reconciliation, proposals);
    // One item for the proposed plan, two for the checks and one for the proposal, in that order.
    ASSERT_EQ(items.size(), 4U);
    // The evidence is the plan's own fingerprint, which ties the approval to the content of this
    // revision.
    EXPECT_EQ(items[0],
              (RunAttentionItem{"goal-plan-proposed-" + plan.id.text(),
                                RunAttentionKind::approval,
                                RunAttentionPriority::high,
                                "Goal-driven plan needs activation",
                                "Review goals, strategy, task ownership, checks, and model assignments before "
                                "activating revision 3.",
                                {plan.bindingFingerprint()}}));
    EXPECT_EQ(items[1].id, "task-check-" + reconciliation.checks[0].id.text());
    EXPECT_EQ(items[1].title, "Plan check: Goal coverage") << "the check as a person reads it";
    EXPECT_EQ(items[1].detail, "coverage-missing");
    EXPECT_EQ(items[1].evidence, (Lines{"abc"}));
    EXPECT_EQ(items[2].title, "Plan check: Model capability");
    EXPECT_EQ(items[3].detail, "Split A. Drop B.");
    EXPECT_EQ(items[3].evidence, (Lines{"owner-changed"}));

    // The same plan gets another id prefix and a higher priority once stale. Passing null for the
    // reconciliation also shows that the plan is judged without it.
    plan.state = PlanRevisionState::stale;
    const auto stale = RunAttentionQueue::goalPlanItems(&plan, nullptr, {});
    ASSERT_EQ(stale.size(), 1U);
    EXPECT_EQ(stale[0].id, "goal-plan-stale-" + plan.id.text());
    EXPECT_EQ(stale[0].priority, RunAttentionPriority::critical);
    // Active, superseded and rejected plans wait for nobody, so each must give no item.
    for (const auto state : {PlanRevisionState::active, PlanRevisionState::superseded, PlanRevisionState::rejected}) {
        plan.state = state;
        EXPECT_TRUE(RunAttentionQueue::goalPlanItems(&plan, nullptr, {}).empty()) << enumString(state);
    }
}

TEST(RunAttentionQueue, LedgerGivesPendingGatesAndDecisionsThatNeedAttention) {
    ChiefDecisionLedger ledger;
    // Pending comes last, which is why the expected item refers to approvalGates[3]. A blocked
    // gate gives no approval item.
    for (const auto state : {ChiefApprovalGateState::notRequired, ChiefApprovalGateState::approved,
                             ChiefApprovalGateState::blocked, ChiefApprovalGateState::pending})
        ledger.approvalGates.push_back(ChiefApprovalGate{Uuid::random(), "Gate", state, "Why", {"Rollback plan"}, {}});
    ChiefDecision decision;
    decision.id = Uuid::random();
    decision.title = "Verification acceptance";
    decision.decision = "Hold closeout.";
    decision.evidenceTitles = {"README.md"};
    decision.state = ChiefDecisionState::needsAttention;
    ledger.decisions = {decision};
    // The same variable is pushed again with its state changed, so both decisions share one id and
    // text. Just the state can explain why a single item comes out.
    decision.state = ChiefDecisionState::superseded;
    ledger.decisions.push_back(decision);
    EXPECT_EQ(RunAttentionQueue::approvalItems(&ledger), (Items{{"approval-" + ledger.approvalGates[3].id.text(),
                                                                 RunAttentionKind::approval,
                                                                 RunAttentionPriority::high,
                                                                 "Gate",
                                                                 "Why",
                                                                 {"Rollback plan"}}}));
    // Decisions are reported as risks and gates as approvals, though both come from one ledger.
    EXPECT_EQ(RunAttentionQueue::decisionItems(&ledger), (Items{{"decision-" + decision.id.text(),
                                                                 RunAttentionKind::risk,
                                                                 RunAttentionPriority::high,
                                                                 "Verification acceptance",
                                                                 "Hold closeout.",
                                                                 {"README.md"}}}));
}

TEST(RunAttentionQueue, SliceAndVerificationItemsWithCheckSlugs) {
    const auto taskID = Uuid::random();
    // Keeps a title and a command, whose text should turn up as the item's evidence.
    auto failed = fx::result(AgentWorkState::failed, "Parser");
    failed.command = fx::command("npm test", 1);
    // Four states, of which failed and skipped give items; queued and succeeded do not. The
    // skipped check added below makes the third item.
    auto report = fx::sliceReport(taskID, Uuid::random(),
                                  {failed, fx::result(AgentWorkState::skipped), fx::result(AgentWorkState::queued),
                                   fx::result(AgentWorkState::succeeded, "Done")});
    report.skippedChecks = {"Run npm test (timed out)"};
    const auto items = RunAttentionQueue::executionItems(&report, {});
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(items[0], (RunAttentionItem{"slice-failed-" + failed.id.text(),
                                          RunAttentionKind::failure,
                                          RunAttentionPriority::critical,
                                          "Parser",
                                          failed.summary,
                                          {"npm test"}}));
    // This result has no slice title, so a title naming the state stands in, and with no command
    // there is no evidence.
    EXPECT_EQ(items[1].title, "Agent slice skipped");
    EXPECT_EQ(items[1].priority, RunAttentionPriority::medium);
    EXPECT_TRUE(items[1].evidence.empty());
    // The id joins the position and a slug of the text. The space and bracket before "timed"
    // become one dash, and the closing bracket leaves none at the end.
    EXPECT_EQ(items[2].id, "slice-check-skipped-0-run-npm-test-timed-out");
    EXPECT_EQ(items[2].detail, "Run npm test (timed out)");
    // Without a report the replayed results stand in, and no skipped checks exist.
    const std::vector<AgentWorkResult> replay = {fx::result(AgentWorkState::failed)};
    EXPECT_EQ(RunAttentionQueue::executionItems(nullptr, replay).front().title, "Agent slice failed");

    // "make" has no exit code and "lint" ended with 2, so both count as failed; "npm test" ended
    // with 0 and is left out.
    auto verification = fx::verification(
        taskID, {fx::command("make", std::nullopt), fx::command("npm test", 0), fx::command("lint", 2, "3 errors")});
    const std::string longCheck = "Smoke test skipped because the harness script was not found in the project tree";
    // The last entry has no letter or digit, so its slug will be empty.
    verification.skippedChecks = {"a", "b", "!!!...?"};
    verification.residualRisks = {longCheck, "Ünïcode Ř 42"};
    const auto checks = RunAttentionQueue::verificationItems(&verification);
    // Two failed commands, three skipped checks and two risks make seven, in that order. Indexes 2
    // to 4 are therefore the skipped checks, and 5 and 6 the risks.
    ASSERT_EQ(checks.size(), 7U);
    EXPECT_EQ(checks[0].title, "Verification command failed");
    EXPECT_EQ(checks[0].detail, "make");
    // The evidence is the command's summary. "make" has none, and the list stays empty and does
    // not hold an empty string.
    EXPECT_TRUE(checks[0].evidence.empty());
    EXPECT_EQ(checks[1].evidence, (Lines{"3 errors"}));
    // With an empty slug the id ends in a dash, and the position 2 alone keeps it apart from its
    // neighbours.
    EXPECT_EQ(checks[4].id, "verification-skipped-2-");
    EXPECT_EQ(checks[5].id, "verification-risk-0-" + RunAttentionQueue::checkSlug(longCheck));
    // The slug stops after 48 characters even inside a word, so "was" is cut to "wa". The detail
    // checked below keeps the full text.
    EXPECT_EQ(RunAttentionQueue::checkSlug(longCheck), "smoke-test-skipped-because-the-harness-script-wa");
    EXPECT_EQ(checks[5].detail, longCheck);
    EXPECT_EQ(checks[5].priority, RunAttentionPriority::low);
    // Letters outside ASCII are lowercased and kept, not dropped or turned into dashes, so slugs
    // must be handled as Unicode text and not as bytes.
    EXPECT_EQ(checks[6].id, "verification-risk-1-ünïcode-ř-42");
}

TEST(RunAttentionQueue, ReviewFindingsAndComments) {
    const auto taskID = Uuid::random();
    // The first and third findings share file and message and differ in severity, which sets up
    // the duplicate check further down.
    const auto review =
        fx::review(taskID, {fx::finding("HIGH", "a.env", "Secret path"), fx::finding("critical", "b.cpp", "Odd"),
                            fx::finding("low", "a.env", "Secret path")});
    const auto findings = RunAttentionQueue::reviewItems(&review);
    ASSERT_EQ(findings.size(), 3U);
    // The severity text is matched in capitals too. "HIGH" becomes critical priority, whereas the
    // text "critical" becomes high, so severity words and priority names don't line up.
    EXPECT_EQ(findings[0].priority, RunAttentionPriority::critical);
    EXPECT_EQ(findings[0].detail, "a.env: Secret path");
    EXPECT_EQ(findings[0].evidence, (Lines{"HIGH", "a.env"}));
    EXPECT_EQ(findings[1].priority, RunAttentionPriority::high);
    // Same kind, title and detail: the first stays, with its own priority.
    const auto kept = RunAttentionQueue::deduplicated(findings);
    // The third item goes although its evidence differs, since evidence is not part of the
    // comparison.
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept[0].evidence, (Lines{"HIGH", "a.env"}));

    // No line, no side and no dispatch count, so this comment shows the wording used when all
    // three are absent.
    auto general = fx::comment(taskID, DiffReviewCommentSeverity::note);
    auto onLine = fx::comment(taskID, DiffReviewCommentSeverity::blocking, DiffReviewCommentState::open, 2);
    onLine.line = 42;
    onLine.side = DiffReviewCommentSide::newSide;
    // A count of 0 has to read the same as no count: "dispatch=pending".
    auto warning = fx::comment(taskID, DiffReviewCommentSeverity::warning, DiffReviewCommentState::open, 0);
    const auto comments = RunAttentionQueue::reviewCommentItems(std::vector{general, onLine, warning});
    ASSERT_EQ(comments.size(), 3U);
    // The place is written both in the detail and in the evidence; without a line it is
    // "file-level". A note ranks medium, a warning high and a blocking comment critical.
    EXPECT_EQ(comments[0], (RunAttentionItem{"review-comment-" + general.id.text(),
                                             RunAttentionKind::review,
                                             RunAttentionPriority::medium,
                                             "note review comment",
                                             "src/a.cpp \u00b7 file-level: Fix this",
                                             {"src/a.cpp", "file-level", "state=open", "dispatch=pending"}}));
    EXPECT_EQ(comments[1].priority, RunAttentionPriority::critical);
    EXPECT_EQ(comments[1].detail, "src/a.cpp \u00b7 new line 42: Fix this");
    // Once sent, the entry changes from "dispatch=pending" to the number of times, here 2.
    EXPECT_EQ(comments[1].evidence, (Lines{"src/a.cpp", "new line 42", "state=open", "dispatch-count=2"}));
    EXPECT_EQ(comments[2].priority, RunAttentionPriority::high);
    EXPECT_EQ(comments[2].evidence.back(), "dispatch=pending");
}

TEST(RunAttentionQueue, AgentSessionsThatFailedOrWait) {
    auto waiting = agentSession(CodexAppServerTranscriptStatus::needsInput);
    auto waitingOnThread = agentSession(CodexAppServerTranscriptStatus::needsInput);
    // Thread and request method are filled in for this one alone, so items 0 and 1 compare the
    // fallback words with the real values.
    waitingOnThread.transcript.threadID = "thread-7";
    waitingOnThread.transcript.pendingRequestMethod = "item/commandExecution/requestApproval";
    auto failed = agentSession(CodexAppServerTranscriptStatus::failed);
    auto failedWithError = agentSession(CodexAppServerTranscriptStatus::failed);
    // The error text comes from outside the program, so a key in it must be masked before it
    // reaches the queue.
    failedWithError.transcript.errorMessage = "token sk-abcdefghijklmnopqrstuvwxyz012345 refused";
    std::vector<ExternalAgentSession> sessions = {waiting, waitingOnThread, failed, failedWithError};
    // The remaining states are appended after the four sessions of interest. If one of them gave
    // an item, the size check would fail.
    for (const auto status : {CodexAppServerTranscriptStatus::idle, CodexAppServerTranscriptStatus::running,
                              CodexAppServerTranscriptStatus::completed, CodexAppServerTranscriptStatus::cancelled})
        sessions.push_back(agentSession(status));
    const auto items = RunAttentionQueue::externalAgentItems(sessions);
    ASSERT_EQ(items.size(), 4U);
    // Waiting for input is critical, above a failed session, which is high. Without a method the
    // request is called "unspecified interactive request".
    EXPECT_EQ(items[0],
              (RunAttentionItem{"agent-input-" + waiting.id.text(),
                                RunAttentionKind::agentInput,
                                RunAttentionPriority::critical,
                                "Docs agent needs input",
                                "Review unspecified interactive request and send an explicit follow-up in the "
                                "persistent session. No approval is inferred.",
                                {"/p/docs", "thread=unavailable"}}));
    EXPECT_EQ(items[1].evidence.back(), "thread=thread-7");
    EXPECT_NE(items[1].detail.find("Review item/commandExecution/requestApproval and"), std::string::npos);
    // With no error message a fixed sentence fills the detail, so it isn't empty.
    EXPECT_EQ(items[2].detail, "The persistent external agent stopped without completion.");
    EXPECT_EQ(items[2].priority, RunAttentionPriority::high);
    EXPECT_EQ(items[3].detail, "token [REDACTED] refused");
    // The name and the queue's words, told apart for the interface; other items have none.
    for (const auto& [item, words] : {std::pair(items[0], "needs input"), std::pair(items[2], "failed")}) {
        const auto title = RunAttentionQueue::agentTitle(item);
        ASSERT_TRUE(title) << item.title;
        EXPECT_EQ(title->name, "Docs agent");
        EXPECT_EQ(title->words, words);
    }
    // The title still ends in "failed" and just the id has changed. An empty result shows that the
    // id decides whether an item belongs to an agent, so a slice whose title reads alike is not
    // split.
    auto slice = items[2];
    slice.id = "slice-failed-1";
    EXPECT_FALSE(RunAttentionQueue::agentTitle(slice));
}

TEST(RunAttentionQueue, CrossProjectRunsThatNeedAttentionOrAreBlocked) {
    CrossProjectOrchestrationPlan plan;
    // Wave, gates, results and attempts are left unset here, and the expected evidence shows what
    // each of them then reads.
    CrossProjectProjectRun blocked;
    blocked.projectID = Uuid::random();
    blocked.status = CrossProjectProjectRunStatus::blocked;
    blocked.message = "Waits for api.";
    // Starts as a copy, so the message carries over; the project id must be replaced to keep the
    // two items' ids apart.
    CrossProjectProjectRun failing = blocked;
    failing.projectID = Uuid::random();
    failing.status = CrossProjectProjectRunStatus::needsAttention;
    failing.wave = 2;
    failing.dependencyProjectIDs = {blocked.projectID};
    failing.completionGates = std::vector<CrossProjectCompletionGate>(2);
    // One failed and one passed result, so "failed-gates" must be 1 while the two completion gates
    // are counted separately.
    failing.gateResults = std::vector{
        CrossProjectGateResult::make(Uuid::random(), CrossProjectCompletionGateKind::npmTest,
                                     CrossProjectGateResultStatus::failed, "npm test", 1, "2 failing", fx::fixedDate()),
        CrossProjectGateResult::make(Uuid::random(), CrossProjectCompletionGateKind::swiftBuild,
                                     CrossProjectGateResultStatus::passed, "swift build", 0, "ok", fx::fixedDate())};
    failing.gateAttempts = std::vector<CrossProjectGateAttempt>(3);
    // Keeps the failed gate result and the attempts of the run above. It still must give no item,
    // because the run's status decides and not its gates.
    CrossProjectProjectRun done = failing;
    done.status = CrossProjectProjectRunStatus::completed;
    plan.projectRuns = std::vector{blocked, failing, done};
    const auto items = RunAttentionQueue::crossProjectItems(&plan);
    ASSERT_EQ(items.size(), 2U);
    // Unset lists count as 0 and an unset wave reads "unassigned", so the evidence has the same
    // six lines however little is known.
    EXPECT_EQ(items[0], (RunAttentionItem{"cross-project-" + blocked.projectID.text(),
                                          RunAttentionKind::risk,
                                          RunAttentionPriority::high,
                                          "Cross-project dependency blocked",
                                          "Waits for api.",
                                          {"project=" + blocked.projectID.text(), "wave=unassigned", "dependencies=0",
                                           "completion-gates=0", "failed-gates=0", "gate-attempts=0"}}));
    EXPECT_EQ(items[1].kind, RunAttentionKind::failure);
    EXPECT_EQ(items[1].title, "Cross-project run needs attention");
    // After the six counts comes one line for the failed gate, with its message; the passed gate
    // gets none. The label "npm Test" is not the command text, which is written "npm test".
    EXPECT_EQ(items[1].evidence,
              (Lines{"project=" + failing.projectID.text(), "wave=2", "dependencies=1", "completion-gates=2",
                     "failed-gates=1", "gate-attempts=3", "npm Test: 2 failing"}));
}

TEST(RunAttentionQueue, QueueOrderByPriorityThenTitleIgnoringCase) {
    // The ids give the input order, so the expected list shows where each item moved. Zulu is
    // critical and Alpha low, which puts both against alphabetical order.
    Items items = {
        attention("beta", RunAttentionPriority::high, "1"),     attention("Alpha", RunAttentionPriority::low, "2"),
        attention("B", RunAttentionPriority::high, "3"),        attention("a", RunAttentionPriority::high, "4"),
        attention("Zulu", RunAttentionPriority::critical, "5"), attention("b", RunAttentionPriority::high, "6"),
        attention("émile", RunAttentionPriority::high, "7"),    attention("Eve", RunAttentionPriority::high, "8")};
    // Sorts in place, so the ids are read from the same list afterwards.
    RunAttentionQueue::sortQueue(items);
    Lines order;
    for (const auto& item : items) order.push_back(item.id);
    // "B" and "b" compare the same and keep their order; accents sort with their letter.
    EXPECT_EQ(order, (Lines{"5", "4", "3", "6", "1", "7", "8", "2"}));

    // The first two differ in id and priority alone and count as one item. The third has another
    // kind, which is enough to keep it.
    Items repeated = {attention("Same", RunAttentionPriority::low, "first", RunAttentionKind::risk, "d"),
                      attention("Same", RunAttentionPriority::critical, "second", RunAttentionKind::risk, "d"),
                      attention("Same", RunAttentionPriority::low, "third", RunAttentionKind::failure, "d")};
    const auto kept = RunAttentionQueue::deduplicated(repeated);
    ASSERT_EQ(kept.size(), 2U);
    // The earlier item stays even though the dropped one is critical, so the order of the input
    // decides which priority survives. In a list already sorted by priority the critical one would
    // come first and be kept.
    EXPECT_EQ(kept[0].id, "first");
    EXPECT_EQ(kept[1].id, "third");
}

}  // namespace
