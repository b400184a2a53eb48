// The cross-project run on a real hub: the plan made from the roster's schedule, its dispatch wave by wave
// with the fake app-server playing each project's persistent agent (in the project's own repository, whose
// binding is read from that project's store), the gates deciding each run, the refusals of the run and of
// the continuation, the pause when the task prompt changed while a wave worked, and a dispatch that walks a
// plan once, stops when its plan is left and ends after its last wave.
#include "HeldStoreCalls.hpp"
#include "LiveTurnWorld.hpp"
#include "StateRecords.hpp"

#include "foundation/Json.hpp"
#include "foundation/Paths.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkspaceController.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>
#include "TestPaths.hpp"

namespace tolvarine {
namespace {

using test::codexDelta;
using test::codexTurn;
using RunStatus = CrossProjectProjectRunStatus;
using PlanStatus = CrossProjectPlanStatus;

class WorkspaceCrossProjectRunTests : public test::LiveTurnTest {
protected:
    void SetUp() override {
        test::LiveTurnTest::SetUp();
        // The roster holds only the projects a test adds (start-up lists the selected project).
        hub().set<WorkbenchField::orchestrationProjects>({});
        holdAgents(false);
    }

    WorkspaceController& workspace() { return hub().workspace(); }

    /// Every agent's turn completes at once; with `held`, each agent first waits until `releaseAgents`.
    void holdAgents(bool held) {
        const auto script = live.world.directory.write(
            "codex-script.json", json::dump(codexTurn({codexDelta("done")}, Json{{"status", "completed"}})));
        if (held) {
            std::filesystem::remove(releasePath());
        } else {
            releaseAgents();
        }
        live.world.directory.writeExecutable(
            "bin/codex", "#!/bin/sh\nexport FAKE_CODEX_LOG='" + live.world.agentLogPath().string() +
                             "'\nwhile [ ! -e '" + releasePath().string() + "' ]; do sleep 0.05; done\nexec '" +
                             test::supportDirectory() + "/fake-codex-app-server' --script '" + script.string() +
                             "' --record '" + live.codexRecord().string() + "' \"$@\"\n");
    }
    std::filesystem::path releasePath() const { return live.world.directory.path() / "release-agents"; }
    void releaseAgents() const { live.world.directory.write("release-agents", ""); }

    /// A roster project with a repository of its own, depending on `dependencies`, with `gates`.
    OrchestrationProject addProject(const std::string& name, std::vector<Uuid> dependencies = {},
                                    std::vector<CrossProjectCompletionGate> gates = {}) {
        auto entry = test::rosterEntry(live.world.makeRepository(name), name);
        entry.dependencyProjectIDs = std::move(dependencies);
        entry.completionGates = std::move(gates);
        hub().update<WorkbenchField::orchestrationProjects>(
            [&](std::vector<OrchestrationProject>& projects) { projects.push_back(entry); });
        return entry;
    }

    /// Waits until the dispatch has ended, then lets the store catch up.
    bool awaitDispatch() {
        const bool ended = test::processEventsUntil(
            [&] {
                const auto& plan = hub().state().crossProjectPlan;
                return plan && plan->status != PlanStatus::running && !workspace().isCrossProjectDispatchRunning() &&
                       agents().externalSessionTasks.empty();
            },
            std::chrono::seconds(120));
        live.drain();
        return ended;
    }

    /// Runs the plan with the agents held, edits the task prompt while the agent of `first` (of the first wave)
    /// works, then lets the agents go and waits for the dispatch's end.
    void editThePromptWhileTheFirstWaveWorks(const OrchestrationProject& first) {
        workspace().runAcrossProjects();
        ASSERT_TRUE(test::processEventsUntil([&] { return runOf(first).status == RunStatus::running; },
                                             std::chrono::seconds(60)))
            << hub().state().statusMessage;
        hub().set<WorkbenchField::taskPrompt>("Rewrite the upload module instead");
        releaseAgents();
        ASSERT_TRUE(awaitDispatch());
    }

    const CrossProjectOrchestrationPlan& plan() { return *hub().state().crossProjectPlan; }
    CrossProjectProjectRun runOf(const OrchestrationProject& project) {
        for (const auto& run : plan().effectiveProjectRuns()) {
            if (run.projectID == project.id) return run;
        }
        ADD_FAILURE() << "no run of " << project.displayName;
        return {};
    }
    const ExternalAgentSession* sessionOf(const CrossProjectProjectRun& run) {
        for (const auto& session : hub().state().externalAgentSessions) {
            if (run.sessionID == session.id) return &session;
        }
        return nullptr;
    }
    /// The plan as the project's store holds it.
    std::optional<CrossProjectOrchestrationPlan> storedPlan() {
        live.drain();
        for (auto& stored : live.store()->fetchCrossProjectOrchestrationPlans()) {
            if (stored.id == plan().id) return stored;
        }
        return std::nullopt;
    }
};

TEST_F(WorkspaceCrossProjectRunTests, TwoWavesStartOneAgentPerProjectOnceAndTheirGatesDecide) {
    const auto readme = CrossProjectCompletionGate{Uuid::random(), CrossProjectCompletionGateKind::requiredArtifact,
                                                   std::string("README.md")};
    const auto missing = CrossProjectCompletionGate{Uuid::random(), CrossProjectCompletionGateKind::requiredArtifact,
                                                    std::string("dist/app.js")};
    const auto alpha = addProject("alpha", {}, {readme});
    const auto gamma = addProject("gamma");
    const auto beta = addProject("beta", {alpha.id}, {readme});
    const auto delta = addProject("delta", {gamma.id}, {missing});
    holdAgents(true);

    workspace().runAcrossProjects();
    EXPECT_EQ(hub().state().statusMessage, "Starting 4 ready project agent(s) across 2 dependency wave(s)");
    ASSERT_TRUE(hub().state().crossProjectPlan);
    const auto planID = plan().id;
    EXPECT_EQ(plan().status, PlanStatus::running);
    EXPECT_EQ(plan().maxParallelism, 4);
    EXPECT_EQ(plan().projectIDs, (std::vector<Uuid>{alpha.id, gamma.id, beta.id, delta.id}));
    EXPECT_EQ(plan().effectiveExecutionWaves().size(), 2u);
    EXPECT_EQ(plan().taskPromptFingerprint,
              hub().services().crossProjectPromptContract.fingerprint(hub().state().taskPrompt));
    // Pressed again while it runs: refused, the plan untouched.
    workspace().runAcrossProjects();
    EXPECT_EQ(hub().state().statusMessage, WorkspaceController::planAlreadyRunningMessage);
    EXPECT_EQ(plan().id, planID);

    // Both agents of the first wave run at once; the second wave waits for them.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return runOf(alpha).status == RunStatus::running && runOf(gamma).status == RunStatus::running; },
        std::chrono::seconds(60)))
        << hub().state().statusMessage;
    EXPECT_EQ(runOf(alpha).message, WorkspaceController::agentRunningRunMessage);
    EXPECT_EQ(runOf(gamma).message, WorkspaceController::agentRunningRunMessage);
    EXPECT_EQ(runOf(beta).status, RunStatus::queued);
    EXPECT_EQ(runOf(delta).status, RunStatus::queued);
    EXPECT_EQ(plan().sessionIDs.size(), 2u);
    releaseAgents();

    ASSERT_TRUE(awaitDispatch()) << hub().state().statusMessage;
    EXPECT_EQ(plan().id, planID);
    EXPECT_EQ(plan().status, PlanStatus::needsAttention);
    EXPECT_EQ(runOf(alpha).status, RunStatus::completed);
    EXPECT_EQ(runOf(alpha).message, "Session completed; 1 completion gate(s) passed.");
    EXPECT_EQ(runOf(gamma).message, "Session completed; no completion gates configured.");
    EXPECT_EQ(runOf(beta).status, RunStatus::completed);
    EXPECT_EQ(runOf(delta).status, RunStatus::needsAttention);
    EXPECT_TRUE(runOf(delta).message.starts_with("Completion gate failed: Required Artifact \xE2\x80\x94 "))
        << runOf(delta).message;
    ASSERT_EQ(runOf(delta).attempts().size(), 1u);
    EXPECT_EQ(runOf(delta).attempts()[0].trigger, CrossProjectGateAttemptTrigger::initial);

    // One agent per project, each in its own repository, on the task as confirmed; no session listed twice.
    const auto& sessionIDs = plan().sessionIDs;
    EXPECT_EQ(sessionIDs.size(), 4u);
    EXPECT_EQ(std::set<Uuid>(sessionIDs.begin(), sessionIDs.end()).size(), 4u);
    EXPECT_EQ(hub().state().externalAgentSessions.size(), 4u);
    for (const auto& project : {alpha, gamma, beta, delta}) {
        SCOPED_TRACE(project.displayName);
        const auto* session = sessionOf(runOf(project));
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->projectID, project.id);
        EXPECT_EQ(session->role, AgentRole::implementer);
        EXPECT_EQ(session->projectPath, standardizedPath(project.path));
        EXPECT_EQ(session->status(), CodexAppServerTranscriptStatus::completed);
        EXPECT_EQ(session->runCount, 1);
    }
    EXPECT_EQ(storedPlan(), plan());

    // A finished plan is replaced by the next run: a new id and fresh runs.
    workspace().runAcrossProjects();
    ASSERT_TRUE(hub().state().crossProjectPlan);
    EXPECT_NE(plan().id, planID);
    EXPECT_TRUE(plan().sessionIDs.empty());
    ASSERT_TRUE(awaitDispatch());
    EXPECT_EQ(hub().state().externalAgentSessions.size(), 8u);
}

TEST_F(WorkspaceCrossProjectRunTests, ARunIsRefusedWithoutAPromptAGateOrAUsableProject) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"empty roster", [] {}, std::string(WorkspaceController::noUsableProjectMessage)},
        {"only an unavailable project",
         [&] {
             addProject("offline");
             hub().update<WorkbenchField::orchestrationProjects>(
                 [](std::vector<OrchestrationProject>& projects) { projects.back().available = false; });
         },
         "offline: " + std::string(CrossProjectDependencyScheduler::unavailableProject)},
        {"blank prompt", [&] { hub().set<WorkbenchField::taskPrompt>(" \n "); }, "Task prompt is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub().set<WorkbenchField::orchestrationProjects>({});
        c.arrange();
        workspace().runAcrossProjects();
        EXPECT_EQ(hub().state().statusMessage, c.status);
        EXPECT_FALSE(hub().state().crossProjectPlan);
    }
    // The model-call gate speaks for itself: a prompt other than the researched one.
    addProject("alpha");
    hub().set<WorkbenchField::taskPrompt>("Another task altogether");
    workspace().runAcrossProjects();
    EXPECT_FALSE(hub().state().crossProjectPlan);
    EXPECT_FALSE(hub().state().statusMessage.starts_with("Starting ")) << hub().state().statusMessage;
    EXPECT_TRUE(hub().state().externalAgentSessions.empty());
}

TEST_F(WorkspaceCrossProjectRunTests, APromptChangedDuringAWavePausesThePlanUntilItIsRestored) {
    holdAgents(true);
    const auto alpha = addProject("alpha");
    const auto beta = addProject("beta", {alpha.id});
    const auto original = hub().state().taskPrompt;

    // The user edits the prompt while the first wave works: that wave ends, the next one never starts.
    ASSERT_NO_FATAL_FAILURE(editThePromptWhileTheFirstWaveWorks(alpha));
    EXPECT_EQ(plan().status, PlanStatus::needsAttention);
    EXPECT_EQ(hub().state().statusMessage, WorkspaceController::promptDriftPausedMessage);
    EXPECT_EQ(runOf(alpha).status, RunStatus::completed);
    EXPECT_EQ(runOf(beta).status, RunStatus::blocked);
    EXPECT_EQ(runOf(beta).message, WorkspaceController::promptDriftBlockedRunMessage);
    EXPECT_FALSE(runOf(beta).sessionID);
    EXPECT_EQ(hub().state().externalAgentSessions.size(), 1u);
    EXPECT_EQ(storedPlan(), plan());

    // Continuing on the edited prompt (researched and approved as it is now) is refused, as on a cleared one.
    live.readyForTurn();
    workspace().continueCrossProjectPlan();
    EXPECT_EQ(hub().state().statusMessage, WorkspaceController::continuationPromptChangedMessage);
    EXPECT_EQ(plan().status, PlanStatus::needsAttention);

    // Restored, the plan goes on with the blocked project only; the completed one is not run again.
    hub().set<WorkbenchField::taskPrompt>(original);
    live.readyForTurn();
    workspace().continueCrossProjectPlan();
    EXPECT_EQ(hub().state().statusMessage, "Continuing 1 ready project(s) without rerunning completed work");
    EXPECT_EQ(plan().status, PlanStatus::running);
    EXPECT_EQ(runOf(beta).status, RunStatus::queued);
    workspace().continueCrossProjectPlan();
    EXPECT_EQ(hub().state().statusMessage, WorkspaceController::noPausedPlanMessage);
    ASSERT_TRUE(awaitDispatch());
    EXPECT_EQ(plan().status, PlanStatus::completed);
    EXPECT_EQ(runOf(beta).status, RunStatus::completed);
    EXPECT_EQ(plan().sessionIDs.size(), 2u);
    EXPECT_EQ(hub().state().externalAgentSessions.size(), 2u);
    EXPECT_EQ(sessionOf(runOf(alpha))->runCount, 1);

    // Nothing left to continue.
    workspace().continueCrossProjectPlan();
    EXPECT_EQ(hub().state().statusMessage, WorkspaceController::noPausedPlanMessage);
}

TEST_F(WorkspaceCrossProjectRunTests, NoAgentOfAWaveStartsOnAPromptChangedWhileItsStartsWait) {
    holdAgents(true);
    const auto readme = CrossProjectCompletionGate{Uuid::random(), CrossProjectCompletionGateKind::requiredArtifact,
                                                   std::string("README.md")};
    const auto alpha = addProject("alpha", {}, {readme});
    const auto beta = addProject("beta", {}, {readme});
    const auto gamma = addProject("gamma", {alpha.id});

    // The wave's starts wait for each project's binding, read from its own store; the prompt changes meanwhile.
    workspace().runAcrossProjects();
    ASSERT_TRUE(test::processEventsUntil([&] { return workspace().isCrossProjectDispatchRunning(); }));
    hub().set<WorkbenchField::taskPrompt>("Delete the upload module");
    releaseAgents();
    ASSERT_TRUE(awaitDispatch());

    EXPECT_EQ(plan().status, PlanStatus::needsAttention);
    EXPECT_EQ(runOf(gamma).status, RunStatus::blocked);
    EXPECT_EQ(runOf(gamma).message, WorkspaceController::promptDriftBlockedRunMessage);
    // An agent whose start was already asked for runs on the confirmed prompt and has its gates evaluated;
    // a project whose start had not been asked for yet stays blocked.
    for (const auto& project : {alpha, beta}) {
        SCOPED_TRACE(project.displayName);
        const auto run = runOf(project);
        if (run.sessionID) {
            EXPECT_EQ(run.status, RunStatus::completed);
            EXPECT_EQ(run.message, "Session completed; 1 completion gate(s) passed.");
        } else {
            EXPECT_EQ(run.status, RunStatus::blocked);
            EXPECT_EQ(run.message, WorkspaceController::promptDriftBlockedRunMessage);
        }
    }
    const auto record = std::filesystem::exists(live.codexRecord()) ? test::readFile(live.codexRecord()) : "";
    EXPECT_EQ(record.find("Delete the upload module"), std::string::npos) << "an agent got the changed prompt";
}

// A prompt edited while the first wave works stops the plan before its next wave: that wave is not resolved
// against the first wave's outcome, nothing of it is saved, and its project waits for the prompt as confirmed.
TEST_F(WorkspaceCrossProjectRunTests, TheNextWaveOnAnEditedPromptIsNeitherResolvedNorSaved) {
    holdAgents(true);
    const auto missing = CrossProjectCompletionGate{Uuid::random(), CrossProjectCompletionGateKind::requiredArtifact,
                                                    std::string("dist/app.js")};
    const auto alpha = addProject("alpha", {}, {missing});
    const auto beta = addProject("beta", {alpha.id});
    ASSERT_NO_FATAL_FAILURE(editThePromptWhileTheFirstWaveWorks(alpha));

    EXPECT_EQ(hub().state().statusMessage, WorkspaceController::promptDriftPausedMessage);
    EXPECT_EQ(plan().status, PlanStatus::needsAttention);
    EXPECT_EQ(runOf(alpha).status, RunStatus::needsAttention);
    EXPECT_TRUE(runOf(alpha).message.starts_with("Completion gate failed: ")) << runOf(alpha).message;
    // Not "Dependency alpha did not complete successfully.": the wave was never resolved.
    EXPECT_EQ(runOf(beta).status, RunStatus::blocked);
    EXPECT_EQ(runOf(beta).message, WorkspaceController::promptDriftBlockedRunMessage);
    EXPECT_EQ(storedPlan(), plan());
    EXPECT_EQ(hub().state().externalAgentSessions.size(), 1u);
}

// A plan whose dispatch is under way is not walked a second time: its projects' agents start once.
TEST_F(WorkspaceCrossProjectRunTests, ASecondWalkOverAPlanUnderWayStartsNoAgentAgain) {
    test::HeldStoreCalls held;
    live.start([&](WorkbenchPlatform& platform) { platform.storeCallCheck = held.check(); });
    live.readyForTurn();
    hub().set<WorkbenchField::orchestrationProjects>({});
    const auto alpha = addProject("alpha");
    const auto beta = addProject("beta");
    // The first start waits for alpha's binding, read from alpha's own store.
    held.hold("fetchRoleModelBindings");
    workspace().runAcrossProjects();
    ASSERT_TRUE(test::processEventsUntil([&] { return held.isWaiting("fetchRoleModelBindings"); }));
    ASSERT_TRUE(workspace().isCrossProjectDispatchRunning());
    ASSERT_EQ(runOf(alpha).status, RunStatus::queued);

    bool finished = false;
    workspace().executeCrossProjectPlan(plan().id, [&] { finished = true; });
    EXPECT_TRUE(finished) << "the second walk ends at once";
    held.letGo();
    ASSERT_TRUE(awaitDispatch());

    EXPECT_EQ(plan().status, PlanStatus::completed);
    EXPECT_EQ(hub().state().externalAgentSessions.size(), 2u);
    EXPECT_EQ(plan().sessionIDs.size(), 2u);
    for (const auto& project : {alpha, beta}) {
        SCOPED_TRACE(project.displayName);
        EXPECT_EQ(runOf(project).status, RunStatus::completed);
        const auto* session = sessionOf(runOf(project));
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->runCount, 1);
    }
}

// A start that waited for another project's binding starts no further agent once the plan it belongs to was
// stopped or replaced meanwhile.
TEST_F(WorkspaceCrossProjectRunTests, NoAgentStartsForAPlanStoppedOrReplacedWhileAStartWaited) {
    struct Case {
        std::string name;
        std::function<void()> leave;
    };
    const std::vector<Case> cases = {
        {"stopped",
         [&] {
             auto stopped = plan();
             stopped.status = PlanStatus::needsAttention;
             hub().set<WorkbenchField::crossProjectPlan>(stopped);
         }},
        {"replaced",
         [&] {
             auto other = plan();
             other.id = Uuid::random();
             hub().set<WorkbenchField::crossProjectPlan>(other);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::HeldStoreCalls held;
        live.start([&](WorkbenchPlatform& platform) { platform.storeCallCheck = held.check(); });
        live.readyForTurn();
        hub().set<WorkbenchField::orchestrationProjects>({});
        hub().set<WorkbenchField::externalAgentSessions>({});
        const auto alpha = addProject("alpha-" + c.name);
        const auto beta = addProject("beta-" + c.name);
        held.hold("fetchRoleModelBindings");
        workspace().runAcrossProjects();
        ASSERT_TRUE(test::processEventsUntil([&] { return held.isWaiting("fetchRoleModelBindings"); }));
        c.leave();
        held.letGo();
        ASSERT_TRUE(test::processEventsUntil([&] {
            return !workspace().isCrossProjectDispatchRunning() && agents().externalSessionTasks.empty() &&
                   hub().tasks().workerCount() == 0;
        }));
        live.drain();
        const auto& sessions = hub().state().externalAgentSessions;
        EXPECT_TRUE(std::none_of(sessions.begin(), sessions.end(), [&](const ExternalAgentSession& session) {
            return session.projectID == beta.id;
        })) << "beta's agent started";
        EXPECT_LE(sessions.size(), 1u);
        EXPECT_TRUE(std::all_of(sessions.begin(), sessions.end(),
                                [&](const ExternalAgentSession& session) { return session.projectID == alpha.id; }));
    }
}

// A plan still running when its last wave has settled (a queued run that no wave of its dispatch holds) is
// settled by the dispatch's end: the run is blocked, and nothing is read past the last wave.
TEST_F(WorkspaceCrossProjectRunTests, APlanStillRunningAfterItsLastWaveIsSettledByTheEnd) {
    const auto alpha = addProject("alpha");
    const auto beta = addProject("beta");
    hub().set<WorkbenchField::orchestrationProjects>({alpha});
    workspace().runAcrossProjects();
    // Before the dispatch begins (at the next turn of the event loop): beta's run waits for a wave of its own.
    ASSERT_TRUE(hub().state().crossProjectPlan);
    ASSERT_EQ(plan().effectiveExecutionWaves().size(), 1u);
    auto widened = plan();
    auto runs = widened.effectiveProjectRuns();
    CrossProjectProjectRun waiting;
    waiting.projectID = beta.id;
    waiting.wave = 2;
    waiting.status = RunStatus::queued;
    waiting.message = "Waiting for its wave.";
    runs.push_back(waiting);
    widened.projectRuns = runs;
    widened.projectIDs.push_back(beta.id);
    hub().set<WorkbenchField::crossProjectPlan>(widened);
    hub().set<WorkbenchField::orchestrationProjects>({alpha, beta});

    ASSERT_TRUE(awaitDispatch());
    EXPECT_EQ(runOf(alpha).status, RunStatus::completed);
    EXPECT_EQ(runOf(beta).status, RunStatus::blocked);
    EXPECT_EQ(runOf(beta).message, "Plan finished before this dependency became ready.");
    EXPECT_EQ(plan().status, PlanStatus::needsAttention);
    EXPECT_EQ(hub().state().externalAgentSessions.size(), 1u);
    EXPECT_EQ(storedPlan(), plan());
}

TEST_F(WorkspaceCrossProjectRunTests, AProjectThatLeftTheRosterOrWhoseAgentDidNotStartNeedsAttention) {
    const auto alpha = addProject("alpha");
    const auto beta = addProject("beta", {alpha.id});
    const auto gamma = addProject("gamma", {alpha.id});
    // Beta's folder is gone by the time its wave comes; gamma leaves the roster while the plan is paused.
    const auto original = hub().state().taskPrompt;
    workspace().runAcrossProjects();
    const auto planID = plan().id;
    hub().set<WorkbenchField::taskPrompt>("Something else for a moment");
    ASSERT_TRUE(awaitDispatch());
    EXPECT_EQ(runOf(alpha).status, RunStatus::blocked);
    EXPECT_EQ(hub().state().statusMessage, WorkspaceController::promptDriftPausedMessage);
    EXPECT_TRUE(hub().state().externalAgentSessions.empty()) << "no agent starts on a changed prompt";

    hub().set<WorkbenchField::taskPrompt>(original);
    live.readyForTurn();
    std::filesystem::remove_all(beta.path);
    hub().update<WorkbenchField::orchestrationProjects>([&](std::vector<OrchestrationProject>& projects) {
        std::erase_if(projects, [&](const OrchestrationProject& project) { return project.id == gamma.id; });
    });
    // Only alpha has its prerequisites. Once it completed, nothing is left running, so the plan settles and
    // the dispatch stops; beta and gamma wait for the next continuation.
    workspace().continueCrossProjectPlan();
    EXPECT_EQ(hub().state().statusMessage, "Continuing 1 ready project(s) without rerunning completed work");
    ASSERT_TRUE(awaitDispatch());
    EXPECT_EQ(plan().id, planID);
    EXPECT_EQ(runOf(alpha).status, RunStatus::completed);
    EXPECT_EQ(runOf(beta).status, RunStatus::blocked);
    EXPECT_EQ(workspace().recoverableCrossProjectCount(), 2);

    workspace().continueCrossProjectPlan();
    EXPECT_EQ(hub().state().statusMessage, "Continuing 2 ready project(s) without rerunning completed work");
    ASSERT_TRUE(awaitDispatch());
    EXPECT_EQ(runOf(alpha).status, RunStatus::completed);
    EXPECT_EQ(runOf(beta).status, RunStatus::needsAttention);
    EXPECT_EQ(runOf(beta).message, WorkspaceController::agentDidNotStartRunMessage);
    EXPECT_EQ(runOf(gamma).status, RunStatus::needsAttention);
    EXPECT_EQ(runOf(gamma).message, WorkspaceController::projectLeftRosterRunMessage);
    EXPECT_EQ(plan().status, PlanStatus::needsAttention);
    EXPECT_EQ(hub().state().externalAgentSessions.size(), 1u);
}

}  // namespace
}  // namespace tolvarine
