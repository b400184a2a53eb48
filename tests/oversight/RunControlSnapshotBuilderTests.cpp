/*
 * Checks how the evidence of a task run is reduced to a snapshot: one recommended action, one
 * status, a milestone count and a queue of attention items. The tests share a fixture that starts
 * with everything green. A row or test spoils some of its parts, builds the snapshot and compares
 * the result, so an expectation can be traced back to the few changes made. The ledger in the
 * fixture is computed once from the other evidence, so a change to that evidence reaches it only
 * if the ledger is built again.
 */
#include "oversight/ChiefDecisionLedgerBuilder.hpp"
#include "oversight/ProjectChiefAgent.hpp"
#include "oversight/RunControlSnapshotBuilder.hpp"

#include "OversightFixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tolvarine;
namespace fx = tolvarine::oversight_fixtures;

namespace {

// Sets the three fields the rows depend on and leaves the rest of the revision at its defaults. It
// stands above RunState because a member initializer there calls it.
PlanRevision goalPlanOf(const Uuid& taskID, PlanRevisionState state) {
    PlanRevision revision;
    revision.id = Uuid::random();
    revision.taskID = taskID;
    revision.state = state;
    return revision;
}

// A green implementation task: brief, ledger, active goal plan, coding plan, succeeded slices, a passing
// verification and a clean review. Each row changes what its rule needs.
struct RunState {
    // The order of these members matters: they are initialized from top to bottom, and those below
    // read the task's id, the plan's id and at last all the evidence. Moving one above what it
    // reads would use an object not yet constructed.
    TaskRun task = fx::task();
    std::optional<ProjectChiefBrief> brief =
        ProjectChiefAgent{}.brief(task, "Add export", fx::contextPack(task.id, 1), {}, {}, fx::fixedDate());
    std::optional<MultiAgentCodingPlan> plan = fx::plan(task.id, {fx::slice("A", AgentRole::implementer)});
    // The report names the plan it ran, so the plan must already hold a value here.
    std::optional<SliceExecutionReport> slices =
        fx::sliceReport(task.id, plan->id, {fx::result(AgentWorkState::succeeded, "A")});
    // The rows that fill this also reset the slice report, which leaves the replayed results as
    // the sole record of slice work.
    std::vector<AgentWorkResult> replay;
    std::optional<VerificationReport> verification = fx::verification(task.id, {fx::command("npm test", 0)});
    std::optional<DiffReviewReport> review = fx::review(task.id);
    // Dereferences every optional above, so all of them must be filled by now. The result is a
    // picture of the green state: a row that later resets the review or adds findings keeps these
    // gates, and a row that needs a pending gate sets it in the ledger directly.
    std::optional<ChiefDecisionLedger> ledger =
        ChiefDecisionLedgerBuilder{}.build(*brief, &*plan, &*slices, &*verification, &*review);
    std::vector<DiffReviewComment> comments;
    std::vector<ExternalAgentSession> sessions;
    std::optional<CrossProjectOrchestrationPlan> crossProject;
    std::int64_t docsIssues = 0;
    bool busy = false;
    std::optional<PlanRevision> goalPlan = goalPlanOf(task.id, PlanRevisionState::active);
    // Empty in the green state; addFailedCheck creates it when first needed.
    std::optional<PlanReconciliation> reconciliation;
    std::vector<TaskUpdateProposal> proposals;

    // Assembles the input afresh from the current fields at each call and changes none of them, so
    // a test may alter the state between calls or build twice and compare. Designated initializers
    // must keep the order in which the input type declares its fields.
    RunControlSnapshot build() const {
        return RunControlSnapshotBuilder{}.build({.task = task,
                                                  .chiefBrief = fx::ptr(brief),
                                                  .decisionLedger = fx::ptr(ledger),
                                                  .plan = fx::ptr(plan),
                                                  .sliceExecution = fx::ptr(slices),
                                                  .replayAgentResults = replay,
                                                  .verification = fx::ptr(verification),
                                                  .review = fx::ptr(review),
                                                  .diffReviewComments = comments,
                                                  .externalAgentSessions = sessions,
                                                  .crossProjectPlan = fx::ptr(crossProject),
                                                  .docsIssueCount = docsIssues,
                                                  .isBusy = busy,
                                                  .goalPlan = fx::ptr(goalPlan),
                                                  .reconciliation = fx::ptr(reconciliation),
                                                  .updateProposals = proposals});
    }
    // Adds one session of this task that needs input, each with an id of its own. Rows that need
    // another owner or a finished session change the entry by its index afterwards.
    void addWaitingSession() {
        ExternalAgentSession session;
        session.id = Uuid::random();
        session.taskID = task.id;
        session.name = "Agent";
        session.transcript.status = CodexAppServerTranscriptStatus::needsInput;
        sessions.push_back(session);
    }
    // Takes the owner as a parameter so that the same failed, required check can be given to this
    // task or to a foreign one, and the outcome then depends on the owner alone.
    void addFailedCheck(const Uuid& taskID) {
        // Created once and then appended to, so repeated calls gather their checks in one
        // reconciliation.
        if (!reconciliation) reconciliation = PlanReconciliation{};
        TaskCheckResult check;
        check.id = Uuid::random();
        check.taskID = taskID;
        check.definition.required = true;
        check.status = RunAssertionStatus::failed;
        reconciliation->checks.push_back(check);
    }
    // Takes the two properties rule 5 looks at, the owner and the state, so that a row can spoil
    // either one separately.
    void addProposal(const Uuid& taskID, TaskUpdateProposalState state) {
        TaskUpdateProposal proposal;
        proposal.id = Uuid::random();
        proposal.taskID = taskID;
        proposal.state = state;
        proposals.push_back(proposal);
    }
};

// The change is a plain function pointer, so a row's lambda can't capture anything: all it needs
// must come through the RunState it is given.
struct ActionRow {
    const char* name;
    void (*change)(RunState&);
    RunRecommendedActionKind kind;
    const char* title;
    bool executable;
};

// The number in a row's name is its rule's place in the ladder, and the lowest rule that holds
// decides. Several rows make two rules hold at once to pin that order, and the rows that begin
// with "not for" show that evidence of another task falls through to closeout. The executable
// kinds here are collecting context, planning, running slices and verifying; the others expect
// false.
TEST(RunControlSnapshotBuilder, ActionLadderOneRowPerRule) {
    using K = RunRecommendedActionKind;
    const std::vector<ActionRow> rows = {
        {"1 busy, whatever else holds",
         [](RunState& s) {
             // Rules 2 and 6 hold here as well, through the waiting session and the missing brief,
             // so the result depends on busy being tested before both.
             s.busy = true;
             s.addWaitingSession();
             s.brief.reset();
         },
         K::monitor, "Monitor active work", false},
        {"2 an agent of the task waits",
         [](RunState& s) {
             // Makes rule 3 hold too: the waiting agent must win over the proposed goal plan.
             s.addWaitingSession();
             s.goalPlan->state = PlanRevisionState::proposed;
         },
         K::respondToAgent, "Respond to agent input", false},
        {"2 a waiting agent of the task before one that finished",
         [](RunState& s) {
             // Two sessions, of which the later one is then completed. Looking at the last session
             // alone would miss the first, which still waits.
             s.addWaitingSession();
             s.addWaitingSession();
             s.sessions[1].transcript.status = CodexAppServerTranscriptStatus::completed;
         },
         K::respondToAgent, "Respond to agent input", false},
        {"2 not for a session of another task",
         [](RunState& s) {
             s.addWaitingSession();
             // Closeout as the result proves two things: rule 2 skips the session, and it puts no
             // item in the queue that would trigger rule 13.
             s.sessions[0].taskID = Uuid::random();
         },
         K::closeout, "Ready for closeout", false},
        {"3 proposed goal plan, even without a brief",
         [](RunState& s) {
             s.goalPlan->state = PlanRevisionState::proposed;
             s.brief.reset();
         },
         K::reviewApproval, "Review goal-driven plan", false},
        {"4 stale goal plan",
         [](RunState& s) {
             // The pending proposal satisfies rule 5 too, so this row fixes the stale plan ahead
             // of it.
             s.goalPlan->state = PlanRevisionState::stale;
             s.addProposal(s.task.id, TaskUpdateProposalState::pending);
         },
         K::resolveAttention, "Rebuild stale plan", false},
        {"5 a pending proposal of the task",
         [](RunState& s) { s.addProposal(s.task.id, TaskUpdateProposalState::pending); }, K::reviewApproval,
         "Review plan update", false},
        {"5 not for another task's or a resolved proposal",
         [](RunState& s) {
             // Each proposal misses one condition: the first is pending but belongs to another
             // task, the second belongs to this task but is already approved.
             s.addProposal(Uuid::random(), TaskUpdateProposalState::pending);
             s.addProposal(s.task.id, TaskUpdateProposalState::approved);
         },
         K::closeout, "Ready for closeout", false},
        {"6 no brief", [](RunState& s) { s.brief.reset(); }, K::collectContext, "Collect governed context", true},
        {"6 another task's brief", [](RunState& s) { s.brief->taskID = Uuid::random(); }, K::collectContext,
         "Collect governed context", true},
        {"7 a pending gate",
         [](RunState& s) {
             // Without a coding plan rule 8 holds as well; the pending gate has to come first.
             s.ledger->approvalGates[0].state = ChiefApprovalGateState::pending;
             s.plan.reset();
         },
         K::reviewApproval, "Review approval gates", false},
        {"8 no coding plan", [](RunState& s) { s.plan.reset(); }, K::createPlan, "Create role-owned plan", true},
        {"8 a coding plan without an active goal plan",
         [](RunState& s) { s.goalPlan->state = PlanRevisionState::superseded; }, K::createPlan,
         "Create role-owned plan", true},
        {"8 a coding plan without a goal plan", [](RunState& s) { s.goalPlan.reset(); }, K::createPlan,
         "Create role-owned plan", true},
        {"9 replayed results all queued",
         [](RunState& s) {
             // With the report gone and both results queued, nothing has been attempted, hence
             // "Run". In the row for rule 10 one of the two has failed, and the same kind of
             // action is titled "Retry".
             s.slices.reset();
             s.replay = {fx::result(AgentWorkState::queued), fx::result(AgentWorkState::queued)};
         },
         K::runSlices, "Run planned slices", true},
        {"10 a skipped slice", [](RunState& s) { s.slices->results.push_back(fx::result(AgentWorkState::skipped)); },
         K::runSlices, "Retry incomplete slices", true},
        {"10 a failed replayed result",
         [](RunState& s) {
             s.slices.reset();
             s.replay = {fx::result(AgentWorkState::queued), fx::result(AgentWorkState::failed)};
         },
         K::runSlices, "Retry incomplete slices", true},
        {"11 a verification without commands counts as none", [](RunState& s) { s.verification->commands.clear(); },
         K::verify, "Run local verification", true},
        {"11 another task's verification", [](RunState& s) { s.verification->taskID = Uuid::random(); }, K::verify,
         "Run local verification", true},
        {"12 a command without exit code",
         [](RunState& s) { s.verification->commands.push_back(fx::command("git status", std::nullopt)); },
         K::resolveAttention, "Resolve blocking evidence", false},
        {"12 review findings with green verification",
         [](RunState& s) { s.review->findings = {fx::finding("low", "a", "b")}; }, K::resolveAttention,
         "Resolve blocking evidence", false},
        {"13 a high item in the queue", [](RunState& s) { s.docsIssues = 1; }, K::resolveAttention,
         "Resolve attention queue", false},
        {"13 a failed check of the task", [](RunState& s) { s.addFailedCheck(s.task.id); }, K::resolveAttention,
         "Resolve attention queue", false},
        {"13 not for another task's failed check", [](RunState& s) { s.addFailedCheck(Uuid::random()); }, K::closeout,
         "Ready for closeout", false},
        {"14 only medium and low items",
         [](RunState& s) {
             // The queue is not empty here: a skipped check, a residual risk and a note each add
             // to it. Items below high must not hold back closeout.
             s.verification->skippedChecks = {"smoke skipped"};
             s.verification->residualRisks = {"docs lag"};
             s.comments = {fx::comment(s.task.id, DiffReviewCommentSeverity::note)};
         },
         K::closeout, "Ready for closeout", false},
    };
    // Each row gets a new green state, so no change leaks into the next. The expectations don't
    // stop the loop, and the row's name in the message tells which rule broke.
    for (const auto& row : rows) {
        RunState state;
        row.change(state);
        const auto action = state.build().recommendedAction;
        EXPECT_EQ(action.kind, row.kind) << row.name;
        EXPECT_EQ(action.title, row.title) << row.name;
        EXPECT_EQ(action.isExecutable, row.executable) << row.name;
    }
}

// Status has an order of its own: busy, then a pending gate, then critical or high items, and
// after these the outcome by task type. An implementation or release needs an active goal plan to
// get past planning, while a documentation task or a question does not.
TEST(RunControlSnapshotBuilder, StatusOneRowPerRule) {
    struct Row {
        const char* name;
        void (*change)(RunState&);
        RunControlStatus status;
    };
    using S = RunControlStatus;
    const std::vector<Row> rows = {
        {"busy", [](RunState& s) { s.busy = true; }, S::running},
        {"a pending gate outranks critical items",
         [](RunState& s) {
             // The waiting session adds a critical item, yet the gate decides the status. The
             // action ladder ranks these two the other way round, with the agent at 2 and gates at
             // 7.
             s.ledger->approvalGates[1].state = ChiefApprovalGateState::pending;
             s.addWaitingSession();
         },
         S::waitingForApproval},
        {"a high item", [](RunState& s) { s.docsIssues = 2; }, S::needsAttention},
        {"findings are high items", [](RunState& s) { s.review->findings = {fx::finding("low", "a", "b")}; },
         S::needsAttention},
        {"green with an active goal plan", [](RunState&) {}, S::readyForCloseout},
        {"active goal plan without verification", [](RunState& s) { s.verification.reset(); }, S::planning},
        {"implementation in closeout without an active goal plan",
         [](RunState& s) {
             s.task.state = TaskRunState::closeout;
             s.goalPlan.reset();
         },
         S::planning},
        {"implementation in closeout with an active goal plan",
         [](RunState& s) { s.task.state = TaskRunState::closeout; }, S::complete},
        {"documentation in closeout without a goal plan",
         [](RunState& s) {
             // Differs from the implementation row without a goal plan in the task type alone,
             // which turns planning into complete.
             s.task.taskType = TaskType::documentation;
             s.task.state = TaskRunState::closeout;
             s.goalPlan.reset();
         },
         S::complete},
        {"question with verification and no review",
         [](RunState& s) {
             // Neither a goal plan nor a review is left, so for a question the passing
             // verification is enough.
             s.task.taskType = TaskType::question;
             s.goalPlan.reset();
             s.review.reset();
         },
         S::readyForCloseout},
        {"release without an active goal plan",
         [](RunState& s) {
             s.task.taskType = TaskType::release;
             s.goalPlan->state = PlanRevisionState::superseded;
         },
         S::planning},
    };
    for (const auto& row : rows) {
        RunState state;
        row.change(state);
        EXPECT_EQ(state.build().status, row.status) << row.name;
    }
}

TEST(RunControlSnapshotBuilder, MilestonesAndNarrowing) {
    const RunState green;
    const auto snapshot = green.build();
    EXPECT_EQ(snapshot.taskID, green.task.id);
    EXPECT_EQ(snapshot.completedMilestones, 5);
    EXPECT_EQ(snapshot.totalMilestones, 5);
    EXPECT_DOUBLE_EQ(snapshot.progress(), 1.0);
    EXPECT_TRUE(snapshot.attentionItems.empty());

    // Four pieces of evidence are moved to another task, which leaves 5 - 4 = 1 milestone. The
    // high finding and the blocking comment would both be queued if ownership were ignored, so the
    // empty queue is a real test of the filter.
    RunState foreign;
    const auto other = Uuid::random();
    foreign.brief->taskID = other;
    foreign.review->taskID = other;
    foreign.review->findings = {fx::finding("high", "a", "b")};
    foreign.verification->taskID = other;
    foreign.slices->taskID = other;
    foreign.comments = {fx::comment(other, DiffReviewCommentSeverity::blocking)};
    EXPECT_EQ(foreign.build().completedMilestones, 1);  // the active coding plan only
    EXPECT_TRUE(foreign.build().attentionItems.empty());

    // A verification without commands yields no items at all, not even for its skipped checks and risks.
    RunState empty;
    // Only the verification milestone is lost, 5 - 1 = 4. The skipped check and the risk set next
    // would be queued if the verification counted.
    empty.verification->commands.clear();
    empty.verification->skippedChecks = {"smoke skipped"};
    empty.verification->residualRisks = {"docs lag"};
    EXPECT_TRUE(empty.build().attentionItems.empty());
    EXPECT_EQ(empty.build().completedMilestones, 4);

    // Only the task's open comments and its own checks reach the queue.
    RunState narrowed;
    // One comment qualifies; the second is resolved and the third belongs to another task.
    narrowed.comments = {
        fx::comment(narrowed.task.id, DiffReviewCommentSeverity::note),
        fx::comment(narrowed.task.id, DiffReviewCommentSeverity::note, DiffReviewCommentState::resolved),
        fx::comment(other, DiffReviewCommentSeverity::note)};
    PlanReconciliation reconciliation;
    TaskCheckResult ownCheck;
    ownCheck.id = Uuid::random();
    ownCheck.taskID = narrowed.task.id;
    ownCheck.definition.required = true;
    // Copied after the required flag is set, so the two checks differ in id and owner alone and
    // the second can be left out for its owner only.
    TaskCheckResult otherCheck = ownCheck;
    otherCheck.id = Uuid::random();
    otherCheck.taskID = other;
    reconciliation.checks = {ownCheck, otherCheck};
    narrowed.reconciliation = reconciliation;
    const auto queue = narrowed.build().attentionItems;
    // Stops the test on a wrong size, as the next lines index both entries. An item's id is a
    // prefix for its source followed by the source's own id.
    ASSERT_EQ(queue.size(), 2U);
    EXPECT_EQ(queue[0].id, "task-check-" + ownCheck.id.text());
    EXPECT_EQ(queue[1].id, "review-comment-" + narrowed.comments[0].id.text());
}

TEST(RunControlSnapshotBuilder, QueueIsDeduplicatedThenSortedAndDeterministic) {
    RunState state;
    // Two issues, yet one item in the queue: the count doesn't multiply it.
    state.docsIssues = 2;
    state.verification->commands.push_back(fx::command("npm test", 1));
    state.verification->commands.push_back(fx::command("npm test", 1));
    state.verification->residualRisks = {"docs lag"};
    state.review->findings = {fx::finding("medium", "b.cpp", "x")};
    // The ledger from construction still reflects green evidence. It is built again so that it
    // takes in the failed commands and the finding before the snapshot reads it.
    state.ledger = ChiefDecisionLedgerBuilder{}.build(*state.brief, &*state.plan, &*state.slices, &*state.verification,
                                                      &*state.review);
    const auto snapshot = state.build();
    std::vector<std::string> titles;
    for (const auto& item : snapshot.attentionItems) titles.push_back(item.title);
    // The two failing runs of one command are one item; the high items by title.
    EXPECT_EQ(titles, (std::vector<std::string>{"Verification command failed", "Diff review disposition",
                                                "Diff review finding", "Documentation governance needs attention",
                                                "Verification acceptance", "Residual verification risk"}));
    // Two failing runs went in and one critical item is counted, so duplicates are gone before the
    // count.
    EXPECT_EQ(snapshot.criticalAttentionCount(), 1U);
    // The random ids were fixed when the state was filled, so a second build has the same input
    // and must give an equal snapshot. The line after it sends the snapshot through JSON and back,
    // which must lose nothing that equality compares.
    EXPECT_EQ(state.build(), snapshot);
    EXPECT_EQ(json::decode<RunControlSnapshot>(json::encode(snapshot)), snapshot);
}

}  // namespace
