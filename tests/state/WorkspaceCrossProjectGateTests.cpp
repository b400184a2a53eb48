// The cross-project plan's gates on a real hub: its statuses recomputed from the agents and their gate
// results, the gates of a wave's projects evaluated in their folders (artifact gates on real files), the
// user's recheck with its in-flight guard (which a wave's evaluation respects too), and the remediation draft.
#include "ApprovedTaskTest.hpp"
#include "StateRecords.hpp"

#include "state/WorkbenchServices.hpp"
#include "state/WorkspaceController.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvarine {
namespace {

using test::HubWorld;
using RunStatus = CrossProjectProjectRunStatus;
using PlanStatus = CrossProjectPlanStatus;
using Transcript = CodexAppServerTranscriptStatus;
using Trigger = CrossProjectGateAttemptTrigger;

// Each call draws a fresh random id, so two gates made for the same path are still different
// gates. A test that wants a result or a second run to refer to the same gate has to reuse the
// value returned here.
CrossProjectCompletionGate artifactGate(const std::string& path) {
    return {Uuid::random(), CrossProjectCompletionGateKind::requiredArtifact, path};
}

// The result takes its id and kind from the gate, which ties it to that gate. Nothing is
// evaluated: the caller decides pass or fail, and the default time equals the one usePlan stamps
// on the plan.
CrossProjectGateResult result(const CrossProjectCompletionGate& gate, bool passed, const std::string& summary = "ok",
                              Date checkedAt = test::fixtureTime) {
    return CrossProjectGateResult::make(
        gate.id, gate.kind, passed ? CrossProjectGateResultStatus::passed : CrossProjectGateResultStatus::failed,
        std::nullopt, std::nullopt, summary, checkedAt);
}

// Each test writes sessions and a plan straight into the hub's state, calls the workspace
// controller and reads the outcome back from the hub. The helpers build on one another: run() adds
// the agent session, usePlan() stores the plan that refers to it, and plan() and runOf() read what
// the controller made of it.
class WorkspaceCrossProjectGateTests : public test::ApprovedTaskTest {
protected:
    WorkspaceController& workspace() { return hub->workspace(); }

    /// A roster project named `name` with a folder of its own.
    OrchestrationProject rosterProject(const std::string& name) {
        return test::rosterEntry(world.makeFolder(name), name);
    }

    /// A run of `roster` whose agent session is in `status`, with `gates` and `results`.
    CrossProjectProjectRun run(const OrchestrationProject& roster, std::optional<Transcript> status,
                               std::vector<CrossProjectCompletionGate> gates = {},
                               std::vector<CrossProjectGateResult> results = {}) {
        CrossProjectProjectRun made;
        made.projectID = roster.id;
        made.wave = 1;
        // Every run starts out as running; a test that needs queued, verifying or needsAttention
        // overwrites the field before handing the run to usePlan.
        made.status = RunStatus::running;
        made.message = "dispatched";
        made.completionGates = std::move(gates);
        made.gateResults = std::move(results);
        // Without a status the run gets no session id and the hub is left alone. With one, the
        // call also appends a session to the hub, so building two runs for the same project leaves
        // two sessions listed unless the test clears the list in between.
        if (status) {
            auto session = test::storedSession(hub->state().taskRun.id, roster.path, *status);
            session.projectID = roster.id;
            made.sessionID = session.id;
            hub->update<WorkbenchField::externalAgentSessions>(
                [&](std::vector<ExternalAgentSession>& sessions) { sessions.push_back(session); });
        }
        return made;
    }

    // Replaces the hub's plan with a new one under a random id, so an id taken from an earlier
    // plan() no longer matches.
    void usePlan(PlanStatus status, std::vector<CrossProjectProjectRun> runs) {
        CrossProjectOrchestrationPlan plan;
        plan.id = Uuid::random();
        plan.taskID = hub->state().taskRun.id;
        plan.status = status;
        // The project and session ids are collected from the runs before the vector is moved into
        // the plan below; after the move there would be nothing left to read. A run without a
        // session adds only its project id.
        for (const auto& listed : runs) {
            plan.projectIDs.push_back(listed.projectID);
            if (listed.sessionID) plan.sessionIDs.push_back(*listed.sessionID);
        }
        plan.projectRuns = std::move(runs);
        plan.createdAt = test::fixtureTime;
        plan.updatedAt = test::fixtureTime;
        hub->set<WorkbenchField::crossProjectPlan>(plan);
    }

    // Dereferences the optional unchecked, so a plan must have been set first. The tests call it
    // afresh after each step rather than keeping the reference.
    const CrossProjectOrchestrationPlan& plan() const { return *hub->state().crossProjectPlan; }
    // Returns a copy, so a run fetched before a controller call keeps its old values for
    // comparison.
    CrossProjectProjectRun runOf(const Uuid& projectID) const {
        for (const auto& listed : plan().effectiveProjectRuns()) {
            if (listed.projectID == projectID) return listed;
        }
        // An unknown project yields a default run instead of a test failure; a wrong id therefore
        // shows only through the fields a test compares.
        return {};
    }
};

TEST_F(WorkspaceCrossProjectGateTests, ARunFollowsItsAgentAndItsGateResults) {
    const auto alpha = rosterProject("alpha");
    const auto build = artifactGate("dist/app.js");
    auto test = artifactGate("dist/test.log");
    // Only the kind changes, which gives the failure message its "Swift Test" label. The table
    // supplies the results by hand.
    test.kind = CrossProjectCompletionGateKind::swiftTest;
    struct Case {
        const char* name;
        std::optional<Transcript> session;
        std::vector<CrossProjectCompletionGate> gates;
        std::vector<CrossProjectGateResult> results;
        RunStatus status;
        std::string message;
        PlanStatus plan;
    };
    // With a single run the plan's status follows that run. "gates running" has two gates and one
    // result, so the run stays verifying. "one gate twice" has two gates and two results, but both
    // belong to build: the count matches while the other gate has none, so the run must not
    // complete, and the message names no gate.
    const Case cases[] = {
        {"no session", std::nullopt, {}, {}, RunStatus::running, "dispatched", PlanStatus::running},
        {"waiting",
         Transcript::needsInput,
         {build},
         {},
         RunStatus::needsAttention,
         "Session ended with needsInput.",
         PlanStatus::needsAttention},
        {"working",
         Transcript::running,
         {},
         {},
         RunStatus::running,
         "Persistent project agent is running.",
         PlanStatus::running},
        {"no gates",
         Transcript::completed,
         {},
         {},
         RunStatus::completed,
         "Session completed; no completion gates configured.",
         PlanStatus::completed},
        {"gates running",
         Transcript::completed,
         {build, test},
         {result(build, true)},
         RunStatus::verifying,
         "Session completed; local completion gates are running.",
         PlanStatus::running},
        {"passed",
         Transcript::completed,
         {build, test},
         {result(build, true), result(test, true)},
         RunStatus::completed,
         "Session completed; 2 completion gate(s) passed.",
         PlanStatus::completed},
        {"failed",
         Transcript::completed,
         {build, test},
         {result(build, true), result(test, false, "Verification command failed.")},
         RunStatus::needsAttention,
         "Completion gate failed: Swift Test \xE2\x80\x94 Verification command failed.",
         PlanStatus::needsAttention},
        {"one gate twice",
         Transcript::completed,
         {build, test},
         {result(build, true), result(build, true)},
         RunStatus::needsAttention,
         "A completion gate failed.",
         PlanStatus::needsAttention},
    };
    for (const auto& recomputed : cases) {
        SCOPED_TRACE(recomputed.name);
        // run() appends a session per case, so the list is emptied first and each case sees at
        // most its own.
        hub->set<WorkbenchField::externalAgentSessions>({});
        usePlan(PlanStatus::running, {run(alpha, recomputed.session, recomputed.gates, recomputed.results)});
        workspace().updateCrossProjectPlanStatus(false);
        const auto updated = runOf(alpha.id);
        EXPECT_EQ(updated.status, recomputed.status);
        EXPECT_EQ(updated.message, recomputed.message);
        EXPECT_EQ(plan().status, recomputed.plan);
    }

    // A session no longer listed leaves its run as it was; a finished dispatch closes what never started.
    auto gone = run(alpha, Transcript::failed);
    // Cleared after the run was built, so the run still carries a session id that matches nothing
    // in the hub. Its agent had failed, yet the run must not pick that up.
    hub->set<WorkbenchField::externalAgentSessions>({});
    auto queued = run(rosterProject("beta"), std::nullopt);
    queued.status = RunStatus::queued;
    usePlan(PlanStatus::running, {gone, queued});
    // The argument is true here, unlike in the table above: it marks the dispatch as finished,
    // which is what turns the queued run into a blocked one.
    workspace().updateCrossProjectPlanStatus(true);
    EXPECT_EQ(runOf(gone.projectID), gone);
    EXPECT_EQ(runOf(queued.projectID).status, RunStatus::blocked);
    EXPECT_EQ(runOf(queued.projectID).message, "Plan finished before this dependency became ready.");
    // One run is blocked but the other still counts as running, and that keeps the plan running.
    EXPECT_EQ(plan().status, PlanStatus::running);
    // The store is drained before it is read again, so that the recomputed plan has been written
    // by the time the two are compared.
    drainStore();
    EXPECT_EQ(reread().fetchCrossProjectOrchestrationPlans().front(), plan());
}

TEST_F(WorkspaceCrossProjectGateTests, AWavesGatesAreEvaluatedInEachProjectsFolder) {
    const auto alpha = rosterProject("alpha");
    const auto beta = rosterProject("beta");
    const auto gamma = rosterProject("gamma");
    world.directory.write("projects/alpha/dist/app.js", "built\n");
    // All three runs share this one gate, id included. Only alpha's folder holds the file, so the
    // differing outcomes of alpha and beta come from the folder each is evaluated in.
    const auto gate = artifactGate("dist/app.js");
    // Kept in a variable so that the whole run can be compared afterwards: an agent that failed
    // gets no evaluation, hence no results, no attempt and no new message.
    auto failedAgent = run(gamma, Transcript::failed, {gate});
    usePlan(PlanStatus::running,
            {run(alpha, Transcript::completed, {gate}), run(beta, Transcript::completed, {gate}), failedAgent});
    bool finished = false;
    workspace().evaluateCrossProjectCompletionGates({alpha, beta, gamma}, plan().id, Trigger::initial,
                                                    [&] { finished = true; });
    // The evaluation reports back through the event loop, so the test has to process events until
    // the callback has run.
    ASSERT_TRUE(test::processEventsUntil([&] { return finished; }));

    const auto passed = runOf(alpha.id);
    EXPECT_EQ(passed.status, RunStatus::completed);
    EXPECT_EQ(passed.message, "Session completed; 1 completion gate(s) passed.");
    ASSERT_EQ(passed.attempts().size(), 1u);
    EXPECT_EQ(passed.attempts().front().trigger, Trigger::initial);
    EXPECT_EQ(passed.attempts().front().results, passed.results());
    const auto failed = runOf(beta.id);
    EXPECT_EQ(failed.status, RunStatus::needsAttention);
    // A match at position 0 means the message starts with this text; the reason after it is left
    // open. The three escaped bytes are a UTF-8 em dash, and the space that follows ends the last
    // hex escape.
    EXPECT_EQ(failed.message.rfind("Completion gate failed: Required Artifact \xE2\x80\x94 ", 0), 0u) << failed.message;
    EXPECT_EQ(runOf(gamma.id), failedAgent);
    // The plan's own status is left to the recomputation.
    EXPECT_EQ(plan().status, PlanStatus::running);
}

TEST_F(WorkspaceCrossProjectGateTests, ARecheckRunsTheSnapshottedGatesOnceAtATime) {
    auto alpha = rosterProject("alpha");
    auto beta = rosterProject("beta");
    const auto gate = artifactGate("dist/app.js");
    // Results from before attempts were kept, and a roster whose gates changed since the plan was made.
    const auto earlier = test::fixtureTime - std::chrono::hours(1);
    // Only alpha's old result is dated an hour back, so that the time of the attempt made from it
    // can be told from the fixture time.
    auto alphaRun = run(alpha, Transcript::completed, {gate}, {result(gate, false, "missing", earlier)});
    alphaRun.status = RunStatus::needsAttention;
    auto betaRun = run(beta, Transcript::completed, {gate}, {result(gate, false, "missing")});
    betaRun.status = RunStatus::needsAttention;
    // Changed after alphaRun was built, so the run still holds the dist/app.js gate while the
    // roster names a file that is not there. A recheck that read the roster's gates would fail.
    alpha.completionGates = std::vector<CrossProjectCompletionGate>{artifactGate("elsewhere.txt")};
    hub->set<WorkbenchField::orchestrationProjects>({alpha, beta});
    usePlan(PlanStatus::needsAttention, {alphaRun, betaRun});
    world.directory.write("projects/alpha/dist/app.js", "built\n");

    // No events are processed from here until the settle below, so the checks in between see the
    // recheck while it is still under way.
    workspace().recheckCrossProjectGates(alpha.id);
    EXPECT_EQ(hub->state().statusMessage, "Rechecking 1 completion gate(s) for alpha...");
    EXPECT_EQ(plan().status, PlanStatus::running);
    EXPECT_EQ(runOf(alpha.id).status, RunStatus::verifying);
    // While it runs: no second evaluation (neither a recheck nor a wave's), no other recheck, and a recomputation
    // keeps it verifying.
    workspace().recheckCrossProjectGates(beta.id);
    EXPECT_EQ(hub->state().statusMessage, WorkspaceController::gateRecheckUnavailableMessage);
    bool evaluated = false;
    workspace().evaluateCrossProjectCompletionGates({alpha}, plan().id, Trigger::initial, [&] { evaluated = true; });
    // The flag is checked without processing events, so the callback has to run before the call
    // returns even when there is nothing to evaluate; a wave waiting on it would otherwise not go
    // on.
    EXPECT_TRUE(evaluated) << "a wave's evaluation leaves alpha's gates to the recheck under way";
    workspace().updateCrossProjectPlanStatus(false);
    EXPECT_EQ(runOf(alpha.id).status, RunStatus::verifying);
    EXPECT_EQ(plan().status, PlanStatus::running);
    ASSERT_TRUE(HubWorld::settle(*hub));

    const auto rechecked = runOf(alpha.id);
    EXPECT_EQ(rechecked.status, RunStatus::completed);
    // The run started with one result and no attempts. That result becomes attempt 0, marked
    // initial and dated by its own check time, and the recheck is added as attempt 1.
    ASSERT_EQ(rechecked.attempts().size(), 2u);
    EXPECT_EQ(rechecked.attempts()[0].trigger, Trigger::initial);
    EXPECT_EQ(rechecked.attempts()[0].createdAt, earlier);
    EXPECT_EQ(rechecked.attempts()[1].trigger, Trigger::manualRecheck);
    EXPECT_EQ(rechecked.attempts()[1].results, rechecked.results());
    // The id is that of the gate stored in the run, not of the one now in the roster.
    EXPECT_EQ(rechecked.results().front().gateID, gate.id);
    // Beta still fails, so the plan is not complete.
    EXPECT_EQ(plan().status, PlanStatus::needsAttention);
    EXPECT_EQ(hub->state().statusMessage, "alpha" + std::string(WorkspaceController::planStillNeedsAttentionSuffix));

    world.directory.write("projects/beta/dist/app.js", "built\n");
    workspace().recheckCrossProjectGates(beta.id);
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(plan().status, PlanStatus::completed);
    EXPECT_EQ(hub->state().statusMessage, "beta gates passed; the cross-project plan is complete");
    // A completed plan can be rechecked too. Beta then has three attempts: the one made from its
    // stored result, the recheck that passed, and this one.
    workspace().recheckCrossProjectGates(beta.id);
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(runOf(beta.id).attempts().size(), 3u);
    drainStore();
    EXPECT_EQ(reread().fetchCrossProjectOrchestrationPlans().front(), plan());
}

TEST_F(WorkspaceCrossProjectGateTests, ARecheckNeedsACompletedSessionAndAPlanWithNothingUnderWay) {
    const auto alpha = rosterProject("alpha");
    const auto gate = artifactGate("dist/app.js");
    hub->set<WorkbenchField::orchestrationProjects>({alpha});
    // No plan has been set yet, so the recheck is refused before any run is looked at.
    workspace().recheckCrossProjectGates(alpha.id);
    EXPECT_EQ(hub->state().statusMessage, WorkspaceController::gateRecheckUnavailableMessage);

    // The plan is now in a state that permits a recheck, but alpha's agent waits for input instead
    // of having completed, which gives a different refusal. The random id below belongs to no
    // project and gets the general one again.
    usePlan(PlanStatus::needsAttention, {run(alpha, Transcript::needsInput, {gate})});
    workspace().recheckCrossProjectGates(alpha.id);
    EXPECT_EQ(hub->state().statusMessage, WorkspaceController::gateRecheckNeedsSessionMessage);
    workspace().recheckCrossProjectGates(Uuid::random());
    EXPECT_EQ(hub->state().statusMessage, WorkspaceController::gateRecheckUnavailableMessage);

    // Running with an agent at work: refused. Running only because a completed run waits for gates that
    // nothing evaluates: the recheck settles it.
    hub->set<WorkbenchField::externalAgentSessions>({});
    auto working = run(alpha, Transcript::running, {gate});
    usePlan(PlanStatus::running, {working});
    workspace().recheckCrossProjectGates(alpha.id);
    EXPECT_EQ(hub->state().statusMessage, WorkspaceController::gateRecheckUnavailableMessage);
    hub->set<WorkbenchField::externalAgentSessions>({});
    auto waiting = run(alpha, Transcript::completed, {gate});
    // Verifying without results and with no evaluation in flight: the plan counts as running,
    // though no agent works and nothing would ever finish it.
    waiting.status = RunStatus::verifying;
    usePlan(PlanStatus::running, {waiting});
    workspace().recheckCrossProjectGates(alpha.id);
    EXPECT_EQ(hub->state().statusMessage, "Rechecking 1 completion gate(s) for alpha...");
    ASSERT_TRUE(HubWorld::settle(*hub));
    // dist/app.js was not written in this test, so the gate fails and the plan goes from running
    // to needsAttention.
    EXPECT_EQ(plan().status, PlanStatus::needsAttention);
    EXPECT_EQ(hub->state().statusMessage, "alpha still has failed completion gates");
}

TEST_F(WorkspaceCrossProjectGateTests, RemediationIsDraftedForAResumableAgentWithFailedEvidence) {
    const auto alpha = rosterProject("alpha");
    const auto gate = artifactGate("dist/app.js");
    hub->set<WorkbenchField::orchestrationProjects>({alpha});
    // The only result passed, so there is nothing to report: the call sets a message and leaves
    // the drafts empty.
    usePlan(PlanStatus::needsAttention, {run(alpha, Transcript::completed, {gate}, {result(gate, true)})});
    workspace().prepareCrossProjectGateRemediation(alpha.id);
    EXPECT_EQ(hub->state().statusMessage, WorkspaceController::noRemediationEvidenceMessage);
    EXPECT_TRUE(hub->state().externalAgentReplyDrafts.empty());

    // Drops the session of the passing run, so that alpha is left with just the one the failing
    // run refers to.
    hub->set<WorkbenchField::externalAgentSessions>({});
    const auto failing = run(alpha, Transcript::completed, {gate}, {result(gate, false, "dist/app.js is missing")});
    usePlan(PlanStatus::needsAttention, {failing});
    workspace().prepareCrossProjectGateRemediation(alpha.id);
    EXPECT_EQ(hub->state().statusMessage,
              "Prepared bounded gate feedback for alpha; review it in Persistent External Agents before sending");
    const auto& drafts = hub->state().externalAgentReplyDrafts;
    ASSERT_EQ(drafts.size(), 1u);
    // Drafts are keyed by the agent's session id, not by the project. A missing key makes at()
    // throw, which fails the test.
    const auto& draft = drafts.at(*failing.sessionID);
    EXPECT_EQ(draft.rfind("The governed completion gates for alpha did not pass.\n", 0), 0u);
    // The line joins the gate kind's label and the result's summary; the path appears only because
    // the summary mentions it.
    EXPECT_NE(draft.find("- Required Artifact: dist/app.js is missing"), std::string::npos);
}

}  // namespace
}  // namespace tolvarine
