// A program the agent kill test starts and kills: a state hub on the given project whose persistent Codex
// agent works (the test's fake app-server keeps its turn open), with a follow-up queued and the state saved.
// Its arguments: the project, the home, data home and settings of the hub, and the folder of the fake agents.
#include "ChildHub.hpp"
#include "LiveTurnFixtures.hpp"

#include "state/AgentSessionController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <string>

using namespace tolvarine;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 6) {
        std::fputs("usage: persistent_agent_kill_child <project> <home> <data home> <settings> <bin>\n", stderr);
        return 2;
    }
    const std::string project = argv[1];
    QSettings settings(QString::fromLocal8Bit(argv[4]), QSettings::IniFormat);
    auto hub = test::childHub(settings, project, argv[2], argv[3], argv[5]);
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
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto& sessions = hub->state().externalAgentSessions;
        if (sessions.empty() || !sessions.front().persistentThreadID()) return;
        poll.stop();
        hub->update<WorkbenchField::externalAgentReplyDrafts>(
            [&](WorkbenchTextByID& drafts) { drafts[*sessionID] = "continue with the docs"; });
        agents.queueExternalAgentFollowUp(*sessionID);
        hub->saveCurrentState();
        hub->storeWriter()->flush();
        std::puts("running");
        std::fflush(stdout);
    });
    poll.start();
    return application.exec();
}
