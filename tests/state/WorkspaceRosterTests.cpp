// The roster's edits on a real hub: refusals while a plan runs or while the stored roster is unread,
// removal with the dependencies that pointed at it, dependencies in roster order, preset and artifact
// gates, the schedule's width, and the plan's prompt contract with its pause.
#include "HubTest.hpp"
#include "StateRecords.hpp"

#include "orchestration/CrossProjectPromptContract.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkspaceController.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tolvarine {
namespace {

using test::HubWorld;
using Gate = CrossProjectCompletionGateKind;
using RunStatus = CrossProjectProjectRunStatus;

// Drives the controller's roster, gate, schedule and plan calls on a live hub and judges them by
// the hub's state, its status message and what the store returns. Tests seed state straight
// through the hub's fields and then edit through the controller. Entries returned at the start do
// not follow later edits, so current() looks up the live one by id. Where saved data is checked,
// the store is drained before the reread, so that pending writes are in it.
class WorkspaceRosterTests : public test::HubTest {
protected:
    WorkspaceController& workspace() { return hub->workspace(); }

    /// An inspected, available roster entry of a folder named `name`.
    OrchestrationProject entry(const std::string& name) { return test::rosterEntry(world.makeFolder(name), name); }

    /// Makes the roster `names`, in order, and returns their entries.
    std::vector<OrchestrationProject> roster(const std::vector<std::string>& names) {
        // The whole roster is replaced, not extended. The returned entries are copies from before
        // any edit: their ids and paths stay useful, but dependencies and gates have to be read
        // through current().
        std::vector<OrchestrationProject> projects;
        for (const auto& name : names) projects.push_back(entry(name));
        hub->set<WorkbenchField::orchestrationProjects>(projects);
        return projects;
    }

    // The id must be on the roster, since the search result is dereferenced as it is. What comes
    // back refers into the hub's state, so copy anything that must outlast the next edit.
    const OrchestrationProject& current(const Uuid& id) const {
        const auto& projects = hub->state().orchestrationProjects;
        return *std::find_if(projects.begin(), projects.end(),
                             [&](const OrchestrationProject& listed) { return listed.id == id; });
    }

    // Only builds the plan; the caller puts it in the hub. It carries the fingerprint of the
    // prompt as it reads at this call, so a test that wants another prompt must set it first, and
    // a later prompt edit makes the two differ.
    CrossProjectOrchestrationPlan plan(CrossProjectPlanStatus status, std::vector<CrossProjectProjectRun> runs) {
        CrossProjectOrchestrationPlan made;
        made.id = Uuid::random();
        made.taskID = hub->state().taskRun.id;
        made.status = status;
        made.projectRuns = std::move(runs);
        made.taskPromptFingerprint = hub->services().crossProjectPromptContract.fingerprint(hub->state().taskPrompt);
        made.createdAt = test::fixtureTime;
        made.updatedAt = test::fixtureTime;
        return made;
    }
};

TEST_F(WorkspaceRosterTests, EveryEditIsRefusedWhileAPlanRunsOrTheStoredRosterIsUnread) {
    const auto projects = roster({"alpha", "beta"});
    const auto alpha = projects[0].id;
    const auto beta = projects[1].id;
    struct Case {
        const char* name;
        std::function<void(WorkspaceController&)> edit;
        std::string_view whileRunning;
    };
    // The lambdas capture by reference and run in the loop below, so the gamma folder is made at
    // that point. The gate removal names a random gate id, and the message expected for it is
    // still the one about the running plan.
    const Case cases[] = {
        {"add", [&](WorkspaceController& w) { w.addOrchestrationProject(world.makeFolder("gamma")); },
         WorkspaceController::rosterEditsRefusedMessage},
        {"remove", [&](WorkspaceController& w) { w.removeOrchestrationProject(alpha); },
         WorkspaceController::rosterEditsRefusedMessage},
        {"inspect", [&](WorkspaceController& w) { w.inspectOrchestrationProject(alpha); },
         WorkspaceController::inspectionRefusedMessage},
        {"dependency", [&](WorkspaceController& w) { w.toggleOrchestrationDependency(alpha, beta); },
         WorkspaceController::dependencyEditsRefusedMessage},
        {"preset", [&](WorkspaceController& w) { w.toggleOrchestrationGatePreset(alpha, Gate::npmTest); },
         WorkspaceController::gateEditsRefusedMessage},
        {"artifact", [&](WorkspaceController& w) { w.addOrchestrationArtifactGate(alpha); },
         WorkspaceController::gateEditsRefusedMessage},
        {"gate removal", [&](WorkspaceController& w) { w.removeOrchestrationCompletionGate(alpha, Uuid::random()); },
         WorkspaceController::gateEditsRefusedMessage},
    };
    // The artifact case gets a usable draft, so its refusal can be put down to the running plan
    // and not to a missing path.
    hub->set<WorkbenchField::crossProjectArtifactDrafts>({{alpha, "dist/app.js"}});
    hub->set<WorkbenchField::crossProjectPlan>(plan(CrossProjectPlanStatus::running, {}));
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.name);
        refused.edit(workspace());
        EXPECT_EQ(hub->state().statusMessage, refused.whileRunning);
        EXPECT_EQ(hub->state().orchestrationProjects, projects);
        EXPECT_TRUE(hub->state().projectInspectionIDs.empty());
    }

    // A plan that no longer runs blocks nothing.
    for (const auto status : {CrossProjectPlanStatus::completed, CrossProjectPlanStatus::needsAttention}) {
        hub->set<WorkbenchField::crossProjectPlan>(plan(status, {}));
        workspace().toggleOrchestrationGatePreset(alpha, Gate::npmTest);
        EXPECT_EQ(hub->state().statusMessage, "alpha now has 1 completion gate(s)");
        // The second toggle takes the gate off again. Without it the next pass would start with
        // one npmTest gate, and its first toggle would remove that gate instead of bringing the
        // count to 1.
        workspace().toggleOrchestrationGatePreset(alpha, Gate::npmTest);
    }

    // A roster the store could not read is not an empty one: nothing is added beside the stored entries.
    drainStore();
    // The order matters: alpha and beta are written first, then the fetch is made to fail, and
    // only then does the start try to read them. That leaves the roster field marked as unloaded.
    failStoreCalls({"fetchOrchestrationProjects"});
    start();
    ASSERT_TRUE(hub->unloadedFields().contains(WorkbenchField::orchestrationProjects));
    // With the plan gone, the unread roster is the ground left for a refusal.
    hub->set<WorkbenchField::crossProjectPlan>(std::nullopt);
    workspace().addOrchestrationProject(world.makeFolder("delta"));
    EXPECT_EQ(hub->state().statusMessage, WorkspaceController::rosterUnreadMessage);
    EXPECT_TRUE(hub->state().orchestrationProjects.empty());
    EXPECT_TRUE(hub->unloadedFields().contains(WorkbenchField::orchestrationProjects));
    failStoreCalls({});
    drainStore();
    // The two entries are alpha and beta. Three would mean delta was written, and none that the
    // hub's empty roster was saved over the stored one.
    EXPECT_EQ(reread().fetchOrchestrationProjects().size(), 2u);
}

TEST_F(WorkspaceRosterTests, DependenciesAreKeptInRosterOrderAndACycleIsLeftToTheSchedule) {
    const auto projects = roster({"alpha", "beta", "gamma"});
    // The tuple holds references into projects and the bindings name those, so no id is copied;
    // projects has to outlive them.
    const auto& [alpha, beta, gamma] = std::tie(projects[0].id, projects[1].id, projects[2].id);
    // Gamma is added before alpha, yet alpha comes first in the result: the list follows the
    // roster, not the order of the toggles.
    workspace().toggleOrchestrationDependency(beta, gamma);
    workspace().toggleOrchestrationDependency(beta, alpha);
    EXPECT_EQ(current(beta).dependencies(), (std::vector<Uuid>{alpha, gamma}));
    EXPECT_EQ(hub->state().statusMessage, "beta waits for 2 project(s)");

    // On itself, or on a project off the roster: nothing, and no word.
    workspace().toggleOrchestrationDependency(beta, beta);
    workspace().toggleOrchestrationDependency(beta, Uuid::random());
    EXPECT_EQ(hub->state().statusMessage, "beta waits for 2 project(s)");

    workspace().toggleOrchestrationDependency(beta, gamma);
    workspace().toggleOrchestrationDependency(beta, alpha);
    EXPECT_TRUE(current(beta).dependencies().empty());
    EXPECT_EQ(hub->state().statusMessage, "beta has no project dependencies");

    // Each waits for the other, and both toggles are accepted. The schedule then reports two
    // issues for the pair, and of the three projects only gamma, which waits for nobody, can run.
    workspace().toggleOrchestrationDependency(alpha, beta);
    workspace().toggleOrchestrationDependency(beta, alpha);
    const auto schedule = workspace().crossProjectDependencySchedule();
    EXPECT_EQ(schedule.issues.size(), 2u);
    EXPECT_EQ(schedule.runnableProjectCount(), 1u);

    drainStore();
    for (const auto& stored : reread().fetchOrchestrationProjects()) {
        if (stored.id == alpha) {
            EXPECT_EQ(stored.dependencies(), std::vector<Uuid>{beta});
        }
    }
}

TEST_F(WorkspaceRosterTests, RemovingAProjectReleasesWhatDependedOnIt) {
    const auto projects = roster({"alpha", "beta", "gamma"});
    const auto alpha = projects[0].id;
    const auto beta = projects[1].id;
    const auto gamma = projects[2].id;
    // Alpha waits for beta alone and gamma for both others, so removing beta has to empty one list
    // and shorten the other to alpha.
    workspace().toggleOrchestrationDependency(alpha, beta);
    workspace().toggleOrchestrationDependency(gamma, alpha);
    workspace().toggleOrchestrationDependency(gamma, beta);

    auto agent =
        test::storedSession(hub->state().taskRun.id, projects[1].path, CodexAppServerTranscriptStatus::running);
    agent.projectID = beta;
    hub->set<WorkbenchField::externalAgentSessions>({agent});
    workspace().removeOrchestrationProject(beta);
    EXPECT_EQ(hub->state().statusMessage, WorkspaceController::stopProjectAgentBeforeRemovalMessage);
    EXPECT_EQ(hub->state().orchestrationProjects.size(), 3u);

    // Only the status differs from the refused attempt: a running agent blocks the removal, one
    // that needs input does not. The local record was copied into the list, so the hub sees the
    // change only after the second set.
    agent.transcript.status = CodexAppServerTranscriptStatus::needsInput;
    hub->set<WorkbenchField::externalAgentSessions>({agent});
    workspace().removeOrchestrationProject(beta);
    EXPECT_EQ(hub->state().statusMessage, "Removed beta from the local roster; project files were not changed");
    ASSERT_EQ(hub->state().orchestrationProjects.size(), 2u);
    EXPECT_TRUE(current(alpha).dependencies().empty());
    EXPECT_EQ(current(gamma).dependencies(), std::vector<Uuid>{alpha});
    EXPECT_TRUE(std::filesystem::exists(projects[1].path));

    drainStore();
    const auto stored = reread().fetchOrchestrationProjects();
    EXPECT_TRUE(std::none_of(stored.begin(), stored.end(),
                             [&](const OrchestrationProject& listed) { return listed.id == beta; }));
}

TEST_F(WorkspaceRosterTests, GatesArePresetsToggledOrCheckedArtifactPaths) {
    const auto alpha = roster({"alpha"})[0].id;
    workspace().toggleOrchestrationGatePreset(alpha, Gate::swiftBuild);
    EXPECT_EQ(hub->state().statusMessage, "alpha now has 1 completion gate(s)");
    // The toggles are swiftBuild on, npmTest on, swiftBuild off, so the count goes 1, 2, 1 and
    // npmTest is left.
    workspace().toggleOrchestrationGatePreset(alpha, Gate::npmTest);
    workspace().toggleOrchestrationGatePreset(alpha, Gate::swiftBuild);
    EXPECT_EQ(hub->state().statusMessage, "alpha now has 1 completion gate(s)");
    ASSERT_EQ(current(alpha).gates().size(), 1u);
    EXPECT_EQ(current(alpha).gates().front().kind, Gate::npmTest);
    const auto gatesBefore = current(alpha).gates();
    // An artifact gate is not a preset that can be toggled, and the second call names a project
    // off the roster. Both get the message that a running plan would give.
    for (const auto& refused :
         {std::function<void()>([&] { workspace().toggleOrchestrationGatePreset(alpha, Gate::requiredArtifact); }),
          std::function<void()>([&] { workspace().toggleOrchestrationGatePreset(Uuid::random(), Gate::npmTest); })}) {
        // Both passes expect the same text, so the message is reset first; otherwise the second
        // could pass on what the first left behind.
        hub->set<WorkbenchField::statusMessage>(std::string());
        refused();
        EXPECT_EQ(hub->state().statusMessage, WorkspaceController::gateEditsRefusedMessage);
        EXPECT_EQ(current(alpha).gates(), gatesBefore);
    }

    struct Case {
        std::optional<std::string> draft;
        std::string status;
        std::optional<std::string> added;
    };
    // The order counts. The fifth draft is trimmed to dist/app.js and added, and the sixth is
    // refused because that gate is there by then. In dist/../../secret the first step up returns
    // to the project folder and the second leaves it.
    const Case cases[] = {
        {std::nullopt, "Artifact path is empty.", std::nullopt},
        {"  \n", "Artifact path is empty.", std::nullopt},
        {"/etc/passwd", "Artifact path must be project-relative.", std::nullopt},
        {"dist/../../secret", "Artifact path cannot traverse outside the project.", std::nullopt},
        {"  dist/app.js \n", "alpha requires dist/app.js", "dist/app.js"},
        {"dist/app.js", std::string(WorkspaceController::artifactAlreadyConfiguredMessage), std::nullopt},
    };
    for (const auto& artifact : cases) {
        SCOPED_TRACE(artifact.draft.value_or("(none)"));
        WorkbenchTextByID drafts;
        if (artifact.draft) drafts[alpha] = *artifact.draft;
        hub->set<WorkbenchField::crossProjectArtifactDrafts>(drafts);
        const auto before = current(alpha).gates();
        workspace().addOrchestrationArtifactGate(alpha);
        EXPECT_EQ(hub->state().statusMessage, artifact.status);
        const auto after = current(alpha).gates();
        if (!artifact.added) {
            EXPECT_EQ(after, before);
            EXPECT_EQ(hub->state().crossProjectArtifactDrafts, drafts);
            continue;
        }
        ASSERT_EQ(after.size(), before.size() + 1);
        EXPECT_EQ(after.back().kind, Gate::requiredArtifact);
        EXPECT_EQ(after.back().value, artifact.added);
        // The entry has to stay in the map after the add, since at() throws on a missing key.
        EXPECT_EQ(hub->state().crossProjectArtifactDrafts.at(alpha), "");
    }

    workspace().removeOrchestrationCompletionGate(alpha, current(alpha).gates().front().id);
    EXPECT_EQ(hub->state().statusMessage, "alpha now has 1 completion gate(s)");
    workspace().removeOrchestrationCompletionGate(alpha, Uuid::random());
    EXPECT_EQ(hub->state().statusMessage, "alpha now has 1 completion gate(s)");
    drainStore();
    EXPECT_EQ(reread().fetchOrchestrationProjects().front().gates(), current(alpha).gates());
}

TEST_F(WorkspaceRosterTests, TheScheduleIsAtMostFourWide) {
    // None of these projects is made to wait for another, so the first wave could hold them all.
    // Seven are cut to 4 while two stay 2: the width is a ceiling, not a fixed size.
    for (const auto& [names, width] : std::vector<std::pair<std::vector<std::string>, std::size_t>>{
             {{"a", "b", "c", "d", "e", "f", "g"}, 4}, {{"a", "b"}, 2}}) {
        roster(names);
        const auto schedule = workspace().crossProjectDependencySchedule();
        ASSERT_FALSE(schedule.waves.empty());
        EXPECT_EQ(schedule.waves.front().projectIDs.size(), width);
    }
    hub->set<WorkbenchField::orchestrationProjects>({});
    EXPECT_TRUE(workspace().crossProjectDependencySchedule().waves.empty());
}

TEST_F(WorkspaceRosterTests, APlanWhosePromptChangedIsPausedBeforeItsQueuedRunsStart) {
    EXPECT_TRUE(workspace().crossProjectPromptMatches());
    EXPECT_EQ(workspace().recoverableCrossProjectCount(), 0);

    hub->set<WorkbenchField::taskPrompt>("Ship the upload retry everywhere");
    auto completed = test::projectRun(RunStatus::completed, "done");
    auto running = test::projectRun(RunStatus::running, "working");
    auto queued = test::projectRun(RunStatus::queued, "waiting");
    auto recoverable = test::projectRun(RunStatus::blocked, "interrupted");
    // The blocked run waits for a project whose run has completed, and it is the one run of the
    // four that counts as recoverable.
    recoverable.wave = 2;
    recoverable.dependencyProjectIDs = {completed.projectID};
    auto made = plan(CrossProjectPlanStatus::running, {completed, running, queued, recoverable});
    hub->set<WorkbenchField::crossProjectPlan>(made);
    EXPECT_TRUE(workspace().crossProjectPromptMatches());
    EXPECT_EQ(workspace().recoverableCrossProjectCount(), 1);

    // Only the words' surroundings: still the same prompt.
    hub->set<WorkbenchField::taskPrompt>("  Ship the upload retry everywhere\n");
    EXPECT_TRUE(workspace().crossProjectPromptMatches());
    hub->set<WorkbenchField::taskPrompt>("Ship the upload retry somewhere");
    EXPECT_FALSE(workspace().crossProjectPromptMatches());
    // The blocked run is still in the plan, but it does not count as recoverable while the prompt
    // differs.
    EXPECT_EQ(workspace().recoverableCrossProjectCount(), 0);
    // Editing the prompt alone changes nothing of the plan.
    EXPECT_EQ(hub->state().crossProjectPlan, made);

    workspace().pauseCrossProjectPlanForPromptDrift(Uuid::random());
    EXPECT_EQ(hub->state().crossProjectPlan, made);
    // The clock moves on first, so that updatedAt can be checked against the time of the pause,
    // which the plan keeps in whole seconds.
    world.clock->advance(std::chrono::seconds(5));
    workspace().pauseCrossProjectPlanForPromptDrift(made.id);
    const auto& paused = *hub->state().crossProjectPlan;
    EXPECT_EQ(paused.status, CrossProjectPlanStatus::needsAttention);
    EXPECT_EQ(paused.updatedAt, wholeSeconds(world.clock->now()));
    const auto runs = paused.effectiveProjectRuns();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0], completed);
    EXPECT_EQ(runs[1], running);
    // Only the queued run is changed. The completed and running ones stay equal to what was put
    // in, and the run that was blocked before keeps its own message.
    EXPECT_EQ(runs[2].status, RunStatus::blocked);
    EXPECT_EQ(runs[2].message, WorkspaceController::promptDriftBlockedRunMessage);
    EXPECT_EQ(runs[3], recoverable);
    EXPECT_EQ(hub->state().statusMessage, WorkspaceController::promptDriftPausedMessage);
    drainStore();
    EXPECT_EQ(reread().fetchCrossProjectOrchestrationPlans().front(), paused);
}

}  // namespace
}  // namespace tolvarine
