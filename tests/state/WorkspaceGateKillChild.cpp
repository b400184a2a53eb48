// A program the gate kill test starts and kills: a state hub on the given project whose cross-project
// plan runs one roster project whose agent completed, saved, and the evaluation of that project's npm
// gate, which the test's fake npm holds until the program is killed. Its arguments: the project, the home,
// data home and settings of the hub, the gated project's folder and the folder of the fake npm.
#include "ChildHub.hpp"
#include "StateRecords.hpp"

#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"

#include <QCoreApplication>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tolvarine;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 7) {
        std::fputs("usage: workspace_gate_kill_child <project> <home> <data home> <settings> <gated> <bin>\n", stderr);
        return 2;
    }
    const std::string project = argv[1];
    const std::string home = argv[2];
    const std::string gated = argv[5];
    // The gates run with this process's own PATH.
    ::setenv("PATH", (std::string(argv[6]) + ":/usr/bin:/bin").c_str(), 1);

    QSettings settings(QString::fromLocal8Bit(argv[4]), QSettings::IniFormat);
    auto hub = test::childHub(settings, project, home, argv[3]);
    if (!hub->hasStore()) return 1;

    const auto entry = test::rosterEntry(gated, "gated");
    auto session = test::storedSession(hub->state().taskRun.id, gated, CodexAppServerTranscriptStatus::completed);
    session.projectID = entry.id;
    CrossProjectProjectRun run;
    run.projectID = entry.id;
    run.sessionID = session.id;
    run.wave = 1;
    run.status = CrossProjectProjectRunStatus::running;
    run.message = "Persistent project agent is running.";
    run.completionGates =
        std::vector<CrossProjectCompletionGate>{{Uuid::random(), CrossProjectCompletionGateKind::npmTest, {}}};
    CrossProjectOrchestrationPlan plan;
    plan.id = Uuid::random();
    plan.taskID = hub->state().taskRun.id;
    plan.projectIDs = {entry.id};
    plan.sessionIDs = {session.id};
    plan.status = CrossProjectPlanStatus::running;
    plan.projectRuns = std::vector{run};
    plan.createdAt = plan.updatedAt = hub->now();
    hub->set<WorkbenchField::orchestrationProjects>({entry});
    hub->set<WorkbenchField::externalAgentSessions>({session});
    hub->set<WorkbenchField::crossProjectPlan>(plan);
    hub->saveCurrentState();
    hub->storeWriter()->flush();

    hub->workspace().evaluateCrossProjectCompletionGates({entry}, plan.id, CrossProjectGateAttemptTrigger::initial);
    std::puts("evaluating");
    std::fflush(stdout);
    return application.exec();
}
