// Real content for the panels of the detail column, as a worked task leaves it: promotable evidence and
// knowledge cards, a proposed plan with its checks and update proposals, a coding plan that ran, the chief's
// brief and ledger, a run with its events and evaluation, a trace near its retention limit and a policy
// decision. The rendering tests draw the panels with it.
#pragma once

#include "PlanFixtures.hpp"
#include "ScratchGitRepository.hpp"
#include "StateRecords.hpp"
#include "StoreFixtures.hpp"

#include "foundation/Text.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/ProjectChiefBrief.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "planning/PlanReconciliation.hpp"
#include "review/DiffReviewAnchorResolver.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "workflow/SliceExecutionReport.hpp"

#include <chrono>

namespace tolvarine::test {

/// The project's HEAD, on its branch, as pushed to the pull request number 7 of a GitHub origin, which the
/// project gets the first time: what the comment synchronisation and the check refresh check the working copy
/// against before they ask for their approval.
inline PullRequestRecord pushedPullRequest(const std::string& project) {
    // Git ends its output with a newline; untrimmed, it would become part of the branch name and
    // the SHA in the record below.
    const auto git = [&](const std::vector<std::string>& arguments) { return trimmed(gitOutput(project, arguments)); };
    // `git remote add` fails when the name exists, so origin is added only while the repository
    // lists no remote; a second call on the same project leaves it alone. Host, owner and name in
    // this URL have to stay equal to `record.repository` below.
    if (git({"remote"}).empty()) git({"remote", "add", "origin", "git@github.com:tolvarine/workbench.git"});
    PullRequestRecord record;
    record.id = Uuid::random();
    record.repository = {"github.com", "tolvarine", "workbench"};
    record.number = 7;
    // On a detached HEAD this command prints nothing and the head branch stays empty, so the
    // project should have a branch checked out. `rev-parse HEAD` further down also needs at least
    // one commit.
    record.headBranch = git({"branch", "--show-current"});
    record.baseBranch = "main";
    record.headSHA = git({"rev-parse", "HEAD"});
    record.state = PullRequestLifecycleState::open;
    return record;
}

/// The diff review of a worked task: a changed file's patch with a long line, comments on it in every anchor
/// state, an agent to send them to, a prepared preview and a pull request with checks and imported comments.
inline void fillDiffReviewContent(WorkbenchViewModel& hub) {
    using namespace std::chrono_literals;
    const auto taskID = hub.state().taskRun.id;
    // One string names the file in the report, the selection, the patch and the comments, so all
    // four refer to the same file.
    const std::string file = "src/upload/a-rather-long-folder-name/retry-with-a-growing-delay.ts";
    DiffReviewReport report;
    report.id = Uuid::random();
    report.taskID = taskID;
    report.changedFiles = {file, "docs/uploads.md"};
    hub.set<WorkbenchField::diffReviewReport>(report);
    hub.set<WorkbenchField::selectedDiffFile>(file);
    DiffFilePatch patch;
    patch.file = file;
    // Appends one patch line. A side on which the line does not exist gets no number: metadata has
    // neither, a removal only the old one, an addition only the new one. The order of the calls
    // sets the indexes that the comments below use to pick their anchor.
    const auto add = [&](DiffPatchLineKind kind, std::optional<std::int64_t> oldLine,
                         std::optional<std::int64_t> newLine, std::string text) {
        patch.lines.push_back({Uuid::random(), kind, oldLine, newLine, std::move(text)});
    };
    add(DiffPatchLineKind::metadata, std::nullopt, std::nullopt, "diff --git a/" + file + " b/" + file);
    add(DiffPatchLineKind::metadata, std::nullopt, std::nullopt, "@@ -10,6 +10,7 @@ export function retry()");
    add(DiffPatchLineKind::context, 10, 10, " const attempts = 3;");
    add(DiffPatchLineKind::removal, 11, std::nullopt, "-const delay = 1000;");
    add(DiffPatchLineKind::addition, std::nullopt, 11, "+const delay = (attempt: number) => 1000 * 2 ** attempt;");
    add(DiffPatchLineKind::addition, std::nullopt, 12,
        "+// This requires the clock to be injected so the tests never wait for the real delay, which would "
        "slow the whole suite down on a loaded machine by several seconds per retried upload.");
    add(DiffPatchLineKind::context, 12, 13, "");
    add(DiffPatchLineKind::context, 13, 14, " export default retry;");
    hub.set<WorkbenchField::diffFilePatch>(patch);

    const DiffReviewAnchorResolver resolver;
    // Makes a comment on the file. `line` is the number the comment claims, while `anchoredTo` is
    // an index into `patch.lines`; keeping them apart lets a comment carry a number that disagrees
    // with its fingerprint. Without a line the comment is general, gets no fingerprint, and
    // `anchoredTo` is ignored.
    const auto comment = [&](std::string message, std::optional<std::int64_t> line, std::size_t anchoredTo,
                             DiffReviewCommentSeverity severity, DiffReviewCommentState state) {
        DiffReviewComment made;
        made.id = Uuid::random();
        made.taskID = taskID;
        made.file = file;
        made.line = line;
        made.side = line ? DiffReviewCommentSide::newSide : DiffReviewCommentSide::general;
        made.severity = severity;
        made.message = std::move(message);
        made.state = state;
        made.createdAt = fixtureTime;
        // The index is not checked, so it has to stay below the eight lines added above, and the
        // patch must be filled before this lambda is called.
        if (line) made.anchorFingerprint = resolver.fingerprint(patch.lines[anchoredTo]);
        return made;
    };
    auto moved = comment("The delay doubles: say so in the docs too.", 9, 4, DiffReviewCommentSeverity::warning,
                         DiffReviewCommentState::open);
    moved.dispatchCount = 2;
    auto stale =
        comment("This line went away.", 12, 2, DiffReviewCommentSeverity::blocking, DiffReviewCommentState::open);
    stale.anchorFingerprint = std::string(64, 'a');
    hub.set<WorkbenchField::diffReviewComments>(
        {comment("Inject the clock here, as the comment asks, and test the delays with a fixed clock.", 11, 4,
                 DiffReviewCommentSeverity::blocking, DiffReviewCommentState::open),
         moved, stale,
         comment("+This requires X", std::nullopt, 0, DiffReviewCommentSeverity::note, DiffReviewCommentState::open),
         comment("Done.", 10, 2, DiffReviewCommentSeverity::note, DiffReviewCommentState::resolved)});
    auto reviewer = storedSession(taskID, hub.state().selectedProjectPath, CodexAppServerTranscriptStatus::completed);
    reviewer.name = "Reviewer";
    hub.set<WorkbenchField::externalAgentSessions>({reviewer});
    // The chosen recipient is given by id, so it has to be the id of a session in the list set
    // just before.
    hub.set<WorkbenchField::diffFeedbackSessionID>(reviewer.id);

    PolicyLoadResult policy;
    // This hash is used twice: in the project policy and, further down, in the pending remote
    // action. Both read it from `policy`, so they cannot drift apart.
    policy.policyHash = "3f2a9c7e51b04d88a1c2";
    hub.set<WorkbenchField::projectPolicy>(policy);
    hub.set<WorkbenchField::pullRequestTitle>("Retry uploads with a growing delay");
    GitHubPullRequestPreflight preflight;
    preflight.repository = {"github.com", "tolvarine", "uploader"};
    preflight.headBranch = "feature/retry-with-a-growing-delay";
    preflight.baseBranch = "main";
    preflight.headSHA = "9c1e5a7f3b2d4e6f8a0b1c2d3e4f5a6b7c8d9e0f";
    // The range ends in the first seven digits of `headSHA`; change one and the other has to
    // follow.
    preflight.commitRange = "4d1c2b3..9c1e5a7";
    preflight.commitSummary = {"Retry uploads three times",
                               "Double the delay after every failed attempt, up to thirty seconds, and say so",
                               "Test the delays with a fixed clock"};
    hub.set<WorkbenchField::pullRequestPreflight>(preflight);
    // Built once the preflight has all its fields, so that the pending action describes the same
    // push and pull request that the preview shows.
    hub.set<WorkbenchField::pendingRemoteActionIntent>(preflight.intent(policy.policyHash));
    PullRequestRecord record;
    record.id = Uuid::random();
    record.taskID = taskID;
    record.number = 42;
    record.url = "https://github.com/tolvarine/uploader/pull/42";
    record.state = PullRequestLifecycleState::open;
    hub.set<WorkbenchField::pullRequestRecord>(record);
    // One check that has succeeded and one still in progress, so the list is drawn in a mixed
    // state.
    hub.set<WorkbenchField::pullRequestChecks>(
        {CheckRunSummary{"build-and-test (ubuntu-latest)", "success", std::nullopt, {}, {}},
         CheckRunSummary{"lint", "in_progress", std::nullopt, {}, {}}});
    RemoteReviewComment imported;
    imported.id = Uuid::random();
    imported.origin = RemoteReviewCommentOrigin::githubImported;
    imported.body =
        "Could the delay have an upper bound? A long outage would otherwise wait for minutes between "
        "two attempts, and the user sees nothing happen.";
    // The copy keeps the origin of the first comment, which has no author. It needs an id of its
    // own, or two comments in the list would share one.
    RemoteReviewComment named = imported;
    named.id = Uuid::random();
    named.author = "octocat";
    named.body = "+This requires X";
    hub.set<WorkbenchField::remoteReviewComments>({imported, named});
}

// Builds each record locally and publishes it through the hub field by field. The records are tied
// together by the hub's task id, by the ids of the planned tasks and the run, and, in the coding
// plan, by slice titles. The hub must already hold a task run, whose id is read first.
inline void fillPanelContent(WorkbenchViewModel& hub) {
    using namespace std::chrono_literals;
    const auto& state = hub.state();
    const auto taskID = state.taskRun.id;
    // A copy, because the hub's state is read-only here; the changed roles reach it through `set`.
    // The id stays the same, so `taskID` remains valid.
    auto task = state.taskRun;
    task.roles = {AgentRole::chief, AgentRole::planner, AgentRole::implementer, AgentRole::reviewer,
                  AgentRole::docsChecker};
    hub.set<WorkbenchField::taskRun>(task);

    auto pack = makeContextPack(taskID, 4, "Uploads retry three times with a growing delay before they fail.");
    const char* titles[] = {"src/upload/retry.ts", "docs/uploads.md", "tests/retry.test.ts",
                            "a-rather-long-folder-name/with/a/deeply/nested/path/to/the/uploader/configuration.ts"};
    // The loop runs over the pack's evidence, not over `titles`, which has four entries. A pack
    // with more evidence would read past the array, so the 4 asked for above and the titles have
    // to grow together.
    for (std::size_t index = 0; index < pack.evidence.size(); ++index) pack.evidence[index].title = titles[index];
    hub.set<WorkbenchField::contextPack>(pack);
    std::vector<KnowledgeCard> cards;
    const std::pair<const char*, KnowledgeCardState> cardTitles[] = {
        {"Uploads retry three times", KnowledgeCardState::approved},
        {"The retry delay doubles after every failed attempt, up to thirty seconds", KnowledgeCardState::needsReview},
        {"Old retry policy", KnowledgeCardState::revoked}};
    for (const auto& [title, cardState] : cardTitles) {
        KnowledgeCard card;
        card.id = Uuid::random();
        card.title = title;
        card.kind = KnowledgeCardKind::fact;
        card.state = cardState;
        // A fresh id, so the card has a source reference but it matches no evidence item of the
        // pack.
        card.sourceReferenceIDs = {Uuid::random()};
        cards.push_back(card);
    }
    hub.set<WorkbenchField::knowledgeCards>(cards);

    auto goal = planGoal(taskID, "Make uploads survive a flaky network");
    // The tasks form a chain by id: the contract has no prerequisite, the implementation names the
    // contract, the documentation names the implementation. Each has to be made before the one
    // that refers to it.
    auto contract =
        plannedTask("Define the retry contract", PlannedTaskKind::contract, goal.id, {}, {}, AgentRole::planner);
    auto build = plannedTask("Implement the retry with a growing delay", PlannedTaskKind::implementation, goal.id,
                             {contract.id}, {"src/upload/retry.ts"}, AgentRole::implementer);
    auto docs = plannedTask("Document the retry", PlannedTaskKind::documentation, goal.id, {build.id}, {},
                            AgentRole::docsChecker);
    // Has to come before the revision is made, because the braces there copy the tasks; a state
    // set later would not reach the plan. The failure sits in the middle of the chain, with the
    // documentation still behind it.
    build.state = PlannedTaskState::failed;
    auto revision = revisionWith(taskID, {goal}, {contract, build, docs});
    hub.set<WorkbenchField::goalPlanRevision>(revision);
    // A short route, and a long one that a card breaks over its two lines.
    ModelSelectionRecord selection;
    // A selection belongs to a planned task by its id. The documentation task gets none, so the
    // plan also has a task without a route.
    selection.taskID = contract.id;
    selection.assignment.primaryProfileID = "route:planner";
    selection.assignment.state = ModelAssignmentState::ready;
    ModelSelectionRecord longRoute;
    longRoute.taskID = build.id;
    longRoute.assignment.primaryProfileID = "anthropicClaude:claude-sonnet:chief:implementer-primary-route";
    longRoute.assignment.state = ModelAssignmentState::ready;
    hub.set<WorkbenchField::modelSelectionRecords>({selection, longRoute});
    PlanReconciliation reconciliation;
    // The index doubles as the category, so the cast relies on `TaskCheckCategory` having values 0
    // to 7. Only index 3 fails, which leaves seven passed checks and one failed.
    for (int index = 0; index < 8; ++index) {
        TaskCheckResult check;
        check.id = Uuid::random();
        check.definition.category = static_cast<TaskCheckCategory>(index);
        check.status = index == 3 ? RunAssertionStatus::failed : RunAssertionStatus::passed;
        reconciliation.checks.push_back(check);
    }
    hub.set<WorkbenchField::planReconciliation>(reconciliation);
    // Made from the revision that was just published, so that the proposal and the plan on show
    // belong together.
    hub.set<WorkbenchField::taskUpdateProposals>({proposalAgainst(revision)});

    MultiAgentCodingPlan plan;
    plan.strategy = "Contract first, then parallel implementation";
    plan.maxParallelism = 3;
    plan.requiresWorktreeIsolation = true;
    // The slices are filled by position, and the empty braces hold the places of fields without
    // content; a field added in the middle of the type shifts them. The second slice refers to the
    // first by its title, not by its id, so the text has to match exactly.
    plan.slices = {{Uuid::random(),
                    "Retry contract",
                    AgentRole::planner,
                    CodingSliceKind::contract,
                    "",
                    {"src/upload/contract.ts"},
                    {},
                    {},
                    {},
                    {}},
                   {Uuid::random(),
                    "Retry implementation",
                    AgentRole::implementer,
                    CodingSliceKind::implementation,
                    "",
                    {"src/upload/retry.ts", "src/upload/delay.ts"},
                    {},
                    {},
                    {"Retry contract"},
                    {}}};
    plan.integrationChecklist = {"Run the upload tests", "Review the combined diff"};
    plan.warnings = {"Two slices write under src/upload"};
    hub.set<WorkbenchField::multiAgentPlan>(plan);
    AgentWorkResult result;
    result.id = Uuid::random();
    // The result finds its slice by title, as the wave below does. The implementation slice has no
    // result, so the plan appears partly run.
    result.sliceTitle = "Retry contract";
    result.state = AgentWorkState::succeeded;
    result.summary = "The contract names the attempts and the delay.";
    result.startedAt = fixtureTime;
    result.completedAt = fixtureTime + 1500ms;
    hub.set<WorkbenchField::agentWorkResults>({result});
    SliceExecutionReport report;
    // Wave 1 covers the same 1.5 seconds as the only result in it.
    report.waves = {{Uuid::random(), 1, {"Retry contract"}, fixtureTime, fixtureTime + 1500ms}};
    hub.set<WorkbenchField::sliceExecutionReport>(report);

    ProjectChiefBrief brief;
    brief.route.displayName = "Chief planner";
    brief.route.modelID = "gpt-5";
    brief.evidenceTitles = {"README.md", "docs/uploads.md"};
    // The argument is the name of an environment variable; no key is stored in the content.
    brief.modelInvocation.secretReference = SecretReference::environment("OPENAI_API_KEY");
    brief.background = {"Uploads fail on flaky networks", "Users retry by hand"};
    // The text of the fifth goal says that it is not shown, so it has to stay last, behind four
    // others.
    brief.goals = {"Retry automatically", "Keep the delay bounded", "Report the last error", "Stay within budget",
                   "A fifth goal that is not shown"};
    brief.mvp = {"Three retries with a doubling delay"};
    hub.set<WorkbenchField::chiefBrief>(brief);
    ChiefDecisionLedger ledger;
    // Also filled by position. The accepted decision cites both evidence titles of the brief,
    // while the one that needs attention cites nothing, so a row with evidence and a row without
    // are both drawn.
    ledger.decisions = {{Uuid::random(),
                         ChiefDecisionScope::architecture,
                         "Retry in the uploader",
                         "The uploader owns the retry loop.",
                         "It knows the request and its failures.",
                         AgentRole::planner,
                         ChiefDecisionState::accepted,
                         {"README.md", "docs/uploads.md"},
                         {},
                         {}},
                        {Uuid::random(),
                         ChiefDecisionScope::verification,
                         "Test the delays",
                         "Fake the clock in the tests.",
                         "Real waits would slow the suite.",
                         AgentRole::reviewer,
                         ChiefDecisionState::needsAttention,
                         {},
                         {},
                         {}}};
    ledger.approvalGates = {
        {Uuid::random(),
         "Push the branch",
         ChiefApprovalGateState::pending,
         "A remote change needs the user's approval.",
         {},
         {}},
        {Uuid::random(), "Release", ChiefApprovalGateState::blocked, "The verification has not passed.", {}, {}}};
    ledger.residualRisks = {"A proxy may hide the failure code"};
    hub.set<WorkbenchField::chiefDecisionLedger>(ledger);

    auto run = makeRun(TraceStatus::failed, fixtureTime, fixtureTime + 2400ms, Uuid::random(), taskID);
    // Equals the number of tool events made in the loop below; change them together.
    run.toolCount = 4;
    run.approvalCount = 1;
    std::vector<ExecutionEvent> events;
    // Sequence numbers start at 1. Events 1 to 3 complete and the fourth fails, which agrees with
    // the failed status and the tool count of the run they belong to.
    for (int index = 1; index <= 4; ++index) {
        events.push_back(makeEvent(run.id(), index, ExecutionEventCategory::tool,
                                   index == 4 ? ExecutionEventPhase::failed : ExecutionEventPhase::completed));
    }
    auto evaluation = makeEvaluation(run.id());
    // Added to whatever assertions the fixture already made, so the evaluation has at least one
    // failure, with a suggestion in its last field.
    evaluation.assertions.push_back({RunEvaluationDimension::sandbox,
                                     "sandbox",
                                     RunAssertionStatus::failed,
                                     true,
                                     {},
                                     std::string("Run the tests inside the workspace sandbox")});
    hub.set<WorkbenchField::executionRun>(run);
    hub.set<WorkbenchField::executionEvents>(events);
    hub.set<WorkbenchField::runEvaluation>(evaluation);
    hub.set<WorkbenchField::evalTrace>(storedTrace(taskID, 3));
    // Only the number is set; no traces are stored to back it.
    hub.set<WorkbenchField::traceHistoryCount>(460);
    PolicyDecision decision;
    decision.effect = PolicyEffect::requireApproval;
    decision.explanation = "Pushing to a remote needs the user's approval";
    decision.matchedRuleIDs = {"remote.push"};
    hub.set<WorkbenchField::lastPolicyDecision>(decision);
    // Takes nothing from the locals above: it reads the task id and the project path from the hub
    // again. That is why a test can also call it alone.
    fillDiffReviewContent(hub);
}

}  // namespace tolvarine::test
