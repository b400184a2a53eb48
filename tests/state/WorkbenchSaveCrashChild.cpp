// A program the save crash soak starts and kills: a state hub on the given project that, round after
// round, records work in progress (a running run, checkpoint, planned task, live turns, persistent
// session, queued follow-up and cross-project plan, and one of two dozen knowledge cards) and saves
// its whole state. It says "saved <round>" after each save has been written. With --die-after-steps it
// kills itself with SIGKILL after that many steps of SQLite's virtual machine, somewhere inside the
// restore or a save.
#include "ChildHub.hpp"
#include "SQLiteKillSwitch.hpp"
#include "StoreFixtures.hpp"

#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <QCoreApplication>
#include <QSettings>

#include <cstdio>
#include <string>
#include <string_view>

using namespace tolvarine;

namespace {

using test::sqlite_kill_switch::say;

/// The id of the record the hub holds already, so that the store keeps one row of each kind.
template <typename Record>
Uuid idOf(const std::optional<Record>& record) {
    return record ? record->id : Uuid::random();
}

/// Work of the hub's task still in progress, as the operations that run it record it.
void recordWorkInProgress(WorkbenchViewModel& hub, std::int64_t round, const Date now) {
    const auto& state = hub.state();
    const auto taskID = state.taskRun.id;
    const auto& project = state.selectedProjectPath;
    hub.update<WorkbenchField::taskRun>([&](TaskRun& task) { task.title = "round " + std::to_string(round); });
    const auto runID = state.executionRun ? state.executionRun->id() : Uuid::random();
    hub.set<WorkbenchField::executionRun>(test::makeRun(TraceStatus::running, now, std::nullopt, runID, taskID));

    PlanRevision revision;
    revision.id = idOf(state.goalPlanRevision);
    revision.taskID = taskID;
    revision.version = round;
    revision.state = PlanRevisionState::active;
    revision.createdAt = now;
    PlannedTask planned;
    planned.id = state.goalPlanRevision && !state.goalPlanRevision->tasks.empty() ? state.goalPlanRevision->tasks[0].id
                                                                                  : Uuid::random();
    planned.planRevisionID = revision.id;
    planned.title = "planned task";
    planned.state = PlannedTaskState::running;
    revision.tasks = {planned};
    TaskCheckpoint checkpoint;
    checkpoint.id = state.taskCheckpoints.empty() ? Uuid::random() : state.taskCheckpoints[0].id;
    checkpoint.taskID = taskID;
    checkpoint.plannedTaskID = planned.id;
    checkpoint.planRevisionID = revision.id;
    checkpoint.state = PlannedTaskState::running;
    checkpoint.updatedAt = now;
    hub.set<WorkbenchField::goalPlanHistory>({revision});
    hub.set<WorkbenchField::goalPlanRevision>(revision);
    hub.set<WorkbenchField::taskCheckpoints>({checkpoint});

    auto codex = CodexAppServerTranscript::newSession(taskID, now);
    codex.id = idOf(state.appServerTranscript);
    codex.status = CodexAppServerTranscriptStatus::running;
    hub.set<WorkbenchField::appServerTranscript>(codex);
    auto claude = test::makeClaudeTranscript(taskID, 1);
    claude.id = idOf(state.claudeCodeTranscript);
    claude.projectPath = project;
    claude.status = ClaudeCodeSessionStatus::running;
    hub.set<WorkbenchField::claudeCodeTranscript>(claude);

    const test::FixedClock clock(now);
    const auto sessionID = state.externalAgentSessions.empty() ? Uuid::random() : state.externalAgentSessions[0].id;
    ExternalAgentSession session(sessionID, taskID, std::nullopt, std::nullopt, "agent", AgentRole::implementer,
                                 project, std::nullopt, std::string("thread"), std::nullopt, 1, now, now, clock);
    session.transcript.status = CodexAppServerTranscriptStatus::running;
    hub.set<WorkbenchField::externalAgentSessions>({session});
    SupervisorQueueItem item;
    item.id = Uuid::random();
    item.sessionID = session.id;
    item.text = "continue";
    item.state = SupervisorQueueItemState::queued;
    item.createdAt = item.updatedAt = now;
    hub.set<WorkbenchField::queuedExternalAgentFollowUps>({{session.id, {item}}});

    CrossProjectOrchestrationPlan plan;
    plan.id = idOf(state.crossProjectPlan);
    plan.taskID = taskID;
    plan.status = CrossProjectPlanStatus::running;
    CrossProjectProjectRun running;
    running.projectID = Uuid::random();
    running.status = CrossProjectProjectRunStatus::running;
    CrossProjectProjectRun queued;
    queued.projectID = Uuid::random();
    queued.status = CrossProjectProjectRunStatus::queued;
    plan.projectRuns = std::vector{running, queued};
    plan.createdAt = plan.updatedAt = now;
    hub.set<WorkbenchField::crossProjectPlan>(plan);

    // Two dozen cards, one of them rewritten each round: the store keeps a few dozen rows, not more.
    hub.update<WorkbenchField::knowledgeCards>([&](std::vector<KnowledgeCard>& cards) {
        const auto slot = static_cast<std::size_t>(round % 24);
        KnowledgeCard card;
        card.id = Uuid::nameBased("soak card " + std::to_string(slot));
        card.title = "card of round " + std::to_string(round);
        card.body = std::string(2'000, 'k');
        std::erase_if(cards, [&](const KnowledgeCard& stored) { return stored.id == card.id; });
        cards.push_back(std::move(card));
    });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 5) {
        std::fputs("usage: state_save_crash_child <project> <home> <data home> <settings> [--die-after-steps <n>]\n",
                   stderr);
        return 2;
    }
    const std::string project = argv[1];
    const std::string home = argv[2];
    test::sqlite_kill_switch::install(argc >= 7 && std::string_view(argv[5]) == "--die-after-steps" ? std::stol(argv[6])
                                                                                                    : -1);

    QSettings settings(QString::fromLocal8Bit(argv[4]), QSettings::IniFormat);
    auto hub = test::childHub(settings, project, home, argv[3]);
    if (!hub->hasStore()) {
        say("no store: " + hub->state().stateStoreErrorMessage.value_or(""));
        return 1;
    }
    for (std::int64_t round = 1;; ++round) {
        recordWorkInProgress(*hub, round, hub->now());
        hub->saveCurrentState();
        hub->storeWriter()->flush();
        QCoreApplication::processEvents();
        say("saved " + std::to_string(round));
    }
}
