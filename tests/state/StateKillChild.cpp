// The program the hub kill tests start and kill: a state hub on the given project, brought to the moment
// the test kills it in. One program for every kill test, so that the hub's headers are compiled once:
// its first argument names what the hub does when it is killed.
//   workspace-gate <project> <home> <data home> <settings> <gated> <bin>: its cross-project plan runs one
//     roster project whose agent completed, saved, and evaluates that project's npm gate, which the test's
//     fake npm (in <bin>) holds until the program is killed. Prints "evaluating".
//   persistent-agent <project> <home> <data home> <settings> <bin>: its persistent Codex agent works (the
//     test's fake app-server in <bin> keeps its turn open), with a follow-up queued and the state saved.
//     Prints "running".
//   cross-project-run <project> <home> <data home> <settings> <bin> <first> <second>: it runs a plan across two
//     roster projects, the second depending on the first, whose first wave's agent works; the state is saved
//     once the agent has its thread. Prints "running".
#include "ChildHub.hpp"
#include "LiveTurnFixtures.hpp"
#include "StateRecords.hpp"

#include "state/AgentSessionController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

using namespace tolvarine;

namespace {

// Runs the event loop; once the first agent session has its thread, does `prepare`, saves the whole state
// and prints "running".
int saveOnceTheAgentWorks(WorkbenchViewModel& hub, const std::function<void()>& prepare) {
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto& sessions = hub.state().externalAgentSessions;
        if (sessions.empty() || !sessions.front().persistentThreadID()) return;
        poll.stop();
        prepare();
        hub.saveCurrentState();
        hub.storeWriter()->flush();
        std::puts("running");
        std::fflush(stdout);
    });
    poll.start();
    return QCoreApplication::exec();
}

// Each mode's arguments start at args[0], the project.
int evaluateWorkspaceGate(char** args) {
    const std::string project = args[0];
    const std::string home = args[1];
    const std::string gated = args[4];
    // The gates run with this process's own PATH.
    ::setenv("PATH", (std::string(args[5]) + ":/usr/bin:/bin").c_str(), 1);

    QSettings settings(QString::fromLocal8Bit(args[3]), QSettings::IniFormat);
    auto hub = test::childHub(settings, project, home, args[2]);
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
    return QCoreApplication::exec();
}

int runPersistentAgent(char** args) {
    const std::string project = args[0];
    QSettings settings(QString::fromLocal8Bit(args[3]), QSettings::IniFormat);
    auto hub = test::childHub(settings, project, args[1], args[2], args[4]);
    if (!hub->hasStore()) return 1;
    test::prepareLiveTurn(*hub, project);
    auto& agents = hub->agents();
    const auto sessionID = agents.startExternalAgentSession(project, AgentRole::implementer, std::nullopt, std::nullopt,
                                                            std::nullopt, std::nullopt, std::nullopt);
    if (!sessionID) {
        std::fprintf(stderr, "refused: %s\n", hub->state().statusMessage.c_str());
        return 1;
    }
    // Once the agent has its thread, a follow-up waits in its queue and everything is saved.
    return saveOnceTheAgentWorks(*hub, [&] {
        hub->update<WorkbenchField::externalAgentReplyDrafts>(
            [&](WorkbenchTextByID& drafts) { drafts[*sessionID] = "continue with the docs"; });
        agents.queueExternalAgentFollowUp(*sessionID);
    });
}

int runAcrossProjects(char** args) {
    const std::string project = args[0];
    QSettings settings(QString::fromLocal8Bit(args[3]), QSettings::IniFormat);
    auto hub = test::childHub(settings, project, args[1], args[2], args[4]);
    if (!hub->hasStore()) return 1;
    test::prepareLiveTurn(*hub, project);
    const auto first = test::rosterEntry(args[5], "first");
    auto second = test::rosterEntry(args[6], "second");
    second.dependencyProjectIDs = std::vector<Uuid>{first.id};
    hub->set<WorkbenchField::orchestrationProjects>({first, second});
    hub->workspace().runAcrossProjects();
    if (!hub->state().crossProjectPlan) {
        std::fprintf(stderr, "refused: %s\n", hub->state().statusMessage.c_str());
        return 1;
    }
    // Once the first project's agent has its thread, everything is saved.
    return saveOnceTheAgentWorks(*hub, [] {});
}

struct Mode {
    const char* name;
    int arguments;
    int (*run)(char** args);
};

constexpr Mode modes[] = {{"workspace-gate", 6, evaluateWorkspaceGate},
                          {"persistent-agent", 5, runPersistentAgent},
                          {"cross-project-run", 7, runAcrossProjects}};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    for (const auto& mode : modes) {
        if (argc >= 2 && std::strcmp(argv[1], mode.name) == 0 && argc >= 2 + mode.arguments) return mode.run(argv + 2);
    }
    std::fputs("usage: state_kill_child workspace-gate|persistent-agent|cross-project-run <arguments>\n", stderr);
    return 2;
}
