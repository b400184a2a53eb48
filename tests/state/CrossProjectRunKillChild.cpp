// A program the cross-project run kill test starts and kills: a state hub on the given project running a
// plan across two roster projects, the second depending on the first, whose first wave's agent works (the
// test's fake app-server keeps its turn open); the state is saved once the agent has its thread. Its
// arguments: the project, the home, data home and settings of the hub, the folder of the fake agents, and
// the two roster projects' folders.
#include "ChildHub.hpp"
#include "LiveTurnFixtures.hpp"
#include "StateRecords.hpp"

#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <string>

using namespace tolvarine;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 8) {
        std::fputs(
            "usage: cross_project_run_kill_child <project> <home> <data home> <settings> <bin> <first> <second>\n",
            stderr);
        return 2;
    }
    const std::string project = argv[1];
    QSettings settings(QString::fromLocal8Bit(argv[4]), QSettings::IniFormat);
    auto hub = test::childHub(settings, project, argv[2], argv[3], argv[5]);
    if (!hub->hasStore()) return 1;
    test::prepareLiveTurn(*hub, project);
    const auto first = test::rosterEntry(argv[6], "first");
    auto second = test::rosterEntry(argv[7], "second");
    second.dependencyProjectIDs = std::vector<Uuid>{first.id};
    hub->set<WorkbenchField::orchestrationProjects>({first, second});
    hub->workspace().runAcrossProjects();
    if (!hub->state().crossProjectPlan) {
        std::fprintf(stderr, "refused: %s\n", hub->state().statusMessage.c_str());
        return 1;
    }
    // Once the first project's agent has its thread, everything is saved.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto& sessions = hub->state().externalAgentSessions;
        if (sessions.empty() || !sessions.front().persistentThreadID()) return;
        poll.stop();
        hub->saveCurrentState();
        hub->storeWriter()->flush();
        std::puts("running");
        std::fflush(stdout);
    });
    poll.start();
    return application.exec();
}
