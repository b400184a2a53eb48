/*
 * Changes the selected project of a living hub and checks what is reset, kept, refused, stopped
 * and saved. selectProject resets the state and returns at once, while a worker closes the old
 * store and loads the new project. The result arrives through the event loop, so the tests process
 * events until isLoadingProject is false, then settle to let the roster inspection end. Held
 * commands and a gate in the restore freeze that work at a known point, which makes overlapping
 * switches and late results repeatable.
 */
#include "HubWorld.hpp"
#include "StateRecords.hpp"

#include "foundation/TaskRun.hpp"
#include "state/AgentSessionController.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "store/LocalSQLiteStore.hpp"
#include "store/LocalStateStoreLocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvarine {
namespace {

using test::HubWorld;
namespace fs = std::filesystem;

/// The folder the settings file remembers (the switch's worker writes it).
std::string storedLastProject(QSettings& settings) {
    // Picks up what another settings object has written. A missing key reads as an empty string,
    // which is what the refusal tests expect.
    settings.sync();
    return settings.value(QString::fromUtf8(WorkbenchViewModel::lastProjectPathKey.data())).toString().toStdString();
}

/// A persistent session of the hub's current task whose transcript is in `status`.
ExternalAgentSession sessionIn(const WorkbenchViewModel& hub, CodexAppServerTranscriptStatus status) {
    ExternalAgentSession session(Uuid::random(), hub.state().taskRun.id, std::nullopt, std::nullopt, "agent",
                                 AgentRole::implementer, hub.state().selectedProjectPath, std::nullopt,
                                 std::string("thread-1"), std::nullopt, 1, test::hubTestTime, test::hubTestTime,
                                 SystemClock());
    // The status is what decides whether a switch is refused, so it is the one thing the callers
    // vary.
    session.transcript.status = status;
    return session;
}

/// A runner of a persistent session that only counts its cancellations.
class CountingSessionRunner final : public CodexPersistentSessionStreaming, public ClaudeCodeSessionStreaming {
public:
    EventStream<CodexAppServerEvent> stream(const CodexPersistentSessionRequest&) override {
        // Reaching this would mean that a switch had started a turn; the tests only register
        // runners and watch them being stopped.
        throw std::logic_error("not started in these tests");
    }
    EventStream<ClaudeCodeSessionEvent> stream(const ClaudeCodeSessionRequest&) override {
        throw std::logic_error("not started in these tests");
    }
    // One override serves both interfaces, so the same type can stand in the Codex map and in the
    // Claude map.
    void cancel() override { ++cancellations; }
    std::atomic<int> cancellations{0};
};

class WorkbenchProjectSwitchTests : public ::testing::Test {
protected:
    // Makes the folders but no hub, because some tests must hold commands or install a gate before
    // the bootstrap.
    void SetUp() override {
        first = world.makeRepository("first");
        second = world.makeRepository("second");
        world.environment.currentDirectory = first;
    }

    // A held command must not keep the hub's destruction waiting when a check failed early.
    void TearDown() override { world.runner->letGoAll(); }

    void start() {
        // The previous hub goes first, so that two hubs never work on the same project store at
        // once.
        hub.reset();
        hub = world.bootstrap();
        ASSERT_TRUE(HubWorld::settle(*hub));
    }

    HubWorld world;
    std::string first;
    std::string second;
    std::unique_ptr<WorkbenchViewModel> hub;
};

TEST_F(WorkbenchProjectSwitchTests, AFolderReachedThroughALinkIsSelectedRememberedAndShownUnderItsResolvedPath) {
    start();
    // The link's own name differs from its target's, so the status text and the path below show
    // whether the link was resolved.
    const auto link = (world.directory.path() / "link-to-second").string();
    fs::create_directory_symlink(second, link);
    // The pull request body belongs to the project and must be gone after the switch; the model
    // form and the sync project do not and must be kept.
    hub->set<WorkbenchField::pullRequestBody>("draft of the first project");
    hub->set<WorkbenchField::customModelDisplayName>("kept form");
    hub->set<WorkbenchField::syncProjectID>("kept project");
    // Copies, because the switch replaces these values in the hub's state.
    const auto oldTask = hub->state().taskRun;
    const auto oldSettings = hub->state().projectModelSettings;
    const auto oldGeneration = hub->tasks().generation();

    hub->selectProject(link);
    // The switch returns while the project loads: the reset state, no store, busy, and saying so.
    EXPECT_TRUE(hub->isLoadingProject());
    EXPECT_TRUE(hub->state().isBusy);
    EXPECT_FALSE(hub->hasStore());
    EXPECT_EQ(hub->state().statusMessage, "Loading project: second");
    EXPECT_EQ(hub->state().selectedProjectPath, second);
    EXPECT_TRUE(hub->state().orchestrationProjects.empty());
    // A save requested between the two projects, when no store is attached, must disturb neither
    // the load nor the checks that follow it.
    hub->saveCurrentState();
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub->isLoadingProject(); }));

    const auto& state = hub->state();
    EXPECT_FALSE(state.isBusy);
    EXPECT_EQ(state.selectedProjectPath, second);
    EXPECT_EQ(storedLastProject(world.settings()), second);
    EXPECT_EQ(state.statusMessage, "Project selected: second");
    // Nothing is stored for this folder yet, so a new task is made and titled after the folder.
    EXPECT_NE(state.taskRun.id, oldTask.id);
    EXPECT_EQ(state.taskRun.title, "second local execution loop");
    EXPECT_EQ(state.taskRun.createdAt, wholeSeconds(test::hubTestTime));
    EXPECT_EQ(state.pullRequestTitle, state.taskRun.title);
    EXPECT_EQ(state.pullRequestBody, "");
    EXPECT_EQ(state.customModelDisplayName, "kept form");
    EXPECT_EQ(state.syncProjectID, "kept project");
    EXPECT_NE(state.projectModelSettings.id, oldSettings.id);
    EXPECT_EQ(state.projectModelSettings, state.projectModelSettingsDraft);
    ASSERT_EQ(state.syncRecords.size(), 1u);
    EXPECT_EQ(state.syncRecords[0].entityID, state.taskRun.id);
    EXPECT_EQ(state.advancedCapabilities.size(), 24u);
    EXPECT_GT(hub->tasks().generation(), oldGeneration);
    EXPECT_TRUE(hub->hasStore());
    EXPECT_FALSE(state.stateStoreErrorMessage.has_value());
    // The identifier is taken from the resolved path, so a project opened through a link and one
    // opened directly share one store.
    EXPECT_EQ(hub->storeWriter()->path(), (world.dataPath() / "Tolvarine/projects" /
                                           LocalStateStoreLocator::projectIdentifier(second) / "tolvarine.sqlite")
                                              .string());
    // The new folder stands on the roster, alone: the old project's entry went with its workspace.
    ASSERT_EQ(state.orchestrationProjects.size(), 1u);
    EXPECT_EQ(state.orchestrationProjects[0].path, second);

    // Being loaded does not mean being inspected: the entry becomes available only when the roster
    // inspection has ended too.
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_TRUE(hub->state().orchestrationProjects[0].available);
}

TEST_F(WorkbenchProjectSwitchTests, ABusyHubOrARunningPersistentSessionRefusesTheSwitchAndChangesNothingElse) {
    start();
    struct Case {
        std::string name;
        std::function<void(WorkbenchViewModel&)> arrange;
        bool refused;
    };
    // Returns a function instead of a session, because the session needs the task of a hub that
    // each round of the loop creates anew.
    const auto withSession = [](CodexAppServerTranscriptStatus status) {
        return [status](WorkbenchViewModel& model) {
            model.set<WorkbenchField::externalAgentSessions>({sessionIn(model, status)});
        };
    };
    // Only a claim or a running session refuses. A session waiting for input lets the switch
    // through, although it has not ended.
    const std::vector<Case> cases{
        {"a busy claim", [](WorkbenchViewModel& model) { model.tasks().claim("test operation"); }, true},
        {"a running session", withSession(CodexAppServerTranscriptStatus::running), true},
        {"a session waiting for input", withSession(CodexAppServerTranscriptStatus::needsInput), false},
        {"a completed session", withSession(CodexAppServerTranscriptStatus::completed), false},
        {"a failed session", withSession(CodexAppServerTranscriptStatus::failed), false},
        {"a cancelled session", withSession(CodexAppServerTranscriptStatus::cancelled), false},
        {"an idle session", withSession(CodexAppServerTranscriptStatus::idle), false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The hub goes before the settings are cleared, so that it cannot write to them
        // afterwards. The clearing removes the second project that an accepted case leaves
        // remembered.
        hub.reset();
        world.settings().clear();
        start();
        testCase.arrange(*hub);
        // Taken after the arrangement, so the claim or the session is part of what must stay
        // unchanged.
        const auto before = hub->state();
        hub->selectProject(second);
        if (testCase.refused) {
            // The message is the only permitted difference; comparing the whole state catches a
            // reset that began before the refusal.
            auto expected = before;
            expected.statusMessage = "Wait for current local and external agent operations before switching projects";
            EXPECT_EQ(hub->state(), expected);
            EXPECT_EQ(storedLastProject(world.settings()), "");
            EXPECT_EQ(hub->storeWriter()->path().find(LocalStateStoreLocator::projectIdentifier(second)),
                      std::string::npos);
        } else {
            EXPECT_EQ(hub->state().selectedProjectPath, second);
            // The sessions belong to the project left behind and do not follow the hub to the new
            // one.
            EXPECT_TRUE(hub->state().externalAgentSessions.empty());
        }
        ASSERT_TRUE(HubWorld::settle(*hub));
    }
}

TEST_F(WorkbenchProjectSwitchTests, AFileOrAMissingFolderIsRefusedAndChangesNothingElse) {
    start();
    const auto file = world.directory.write("projects/plain.txt", "text").string();
    // A file, a path that does not exist and an empty path are all refused alike; the empty one
    // must not be taken for the current folder.
    for (const auto& target : {file, (world.directory.path() / "projects/missing").string(), std::string()}) {
        SCOPED_TRACE(target);
        const auto before = hub->state();
        hub->selectProject(target);
        auto expected = before;
        expected.statusMessage = "Choose a valid project directory";
        EXPECT_EQ(hub->state(), expected);
        EXPECT_EQ(storedLastProject(world.settings()), "");
    }
}

TEST_F(WorkbenchProjectSwitchTests, AFolderWhoseStoreCannotOpenIsSelectedWithoutPersistence) {
    start();
    // The new project's store folder is taken by a file.
    const auto identifier = LocalStateStoreLocator::projectIdentifier(second);
    // The store needs a folder of exactly this name. With a regular file in its place the folder
    // cannot be created and the store cannot open.
    world.directory.write("data/Tolvarine/projects/" + identifier, "in the way");

    ASSERT_TRUE(HubWorld::switchProject(*hub, second));
    const auto& state = hub->state();
    ASSERT_TRUE(state.stateStoreErrorMessage.has_value());
    const auto storeMessage = *state.stateStoreErrorMessage;
    EXPECT_TRUE(storeMessage.starts_with("local state unavailable: ")) << storeMessage;
    // The failure is appended to the normal message: the project is selected and remembered all
    // the same, only without a store.
    EXPECT_EQ(state.statusMessage, "Project selected: second; " + storeMessage);
    EXPECT_FALSE(hub->hasStore());
    EXPECT_EQ(storedLastProject(world.settings()), second);
    // Both calls are made without a store and must cope with that; the checks below need the hub
    // to carry on normally.
    hub->saveCurrentState();
    hub->pipeline().refreshModelRoutes();

    // The roster inspection and the documentation status keep the store's failure in view.
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(hub->state().statusMessage, hub->state().orchestrationProjects.at(0).message + "; " + storeMessage);
    hub->refreshProjectStatus();
    // Only the ending is compared, since the text before it is the documentation status.
    EXPECT_TRUE(hub->state().statusMessage.ends_with("; " + storeMessage)) << hub->state().statusMessage;
    // The obstructing file is still a file: the failed opening neither removed nor replaced it.
    EXPECT_TRUE(fs::is_regular_file(world.dataPath() / "Tolvarine/projects" / identifier));

    // Back to a project whose store opens: the failure is gone.
    ASSERT_TRUE(HubWorld::switchProject(*hub, first));
    EXPECT_TRUE(hub->hasStore());
    EXPECT_FALSE(hub->state().stateStoreErrorMessage.has_value());
    EXPECT_EQ(hub->state().statusMessage, "Project selected: first");
    ASSERT_TRUE(HubWorld::settle(*hub));
}

TEST_F(WorkbenchProjectSwitchTests, AnInspectionThatEndsAfterTheSwitchChangesNothing) {
    // The first project's git commands wait until the test lets them go, after the switch.
    world.runner->hold(first);
    // Not through start(), which settles the hub and would wait for the inspection that is being
    // held.
    hub = world.bootstrap();
    ASSERT_TRUE(world.runner->waitForCommandIn(first));
    // Copied now, since after the switch the hub's writer belongs to the second project's store.
    const auto oldStore = hub->storeWriter()->path();

    hub->selectProject(second);
    // Settling is not possible while the first project's worker is held, so the end of the second
    // project's own inspection is awaited instead.
    ASSERT_TRUE(test::processEventsUntil([&] {
        const auto& roster = hub->state().orchestrationProjects;
        return hub->state().projectInspectionIDs.empty() && roster.size() == 1 && roster[0].available;
    }));
    // Delivers what is still queued, so that no leftover change is counted as an effect of the
    // late inspection.
    test::processPendingEvents();
    const auto settled = hub->state();
    EXPECT_EQ(settled.statusMessage, settled.orchestrationProjects[0].message);
    std::vector<WorkbenchFieldSet> emissions;
    // Connected only once the hub is quiet. This also catches a change signal that leaves the
    // state equal, which the comparison of states would miss.
    QObject::connect(hub.get(), &WorkbenchViewModel::changed,
                     [&](const WorkbenchFieldSet& fields) { emissions.push_back(fields); });

    world.runner->letGo(first);
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(hub->state(), settled);
    EXPECT_TRUE(emissions.empty());

    // Nor did it reach the old project's store: its entry is still the one saved when it was added.
    LocalSQLiteStore oldProject(oldStore);
    const auto stored = oldProject.fetchOrchestrationProjects();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].path, first);
    // The value an entry has when it is added; an inspection result written after the switch would
    // have replaced it.
    EXPECT_EQ(stored[0].gitStatus, "not inspected");
}

TEST_F(WorkbenchProjectSwitchTests, TheSwitchStopsTheOldProjectsSessionsAndWorkWithoutWaiting) {
    start();
    auto codexRunner = std::make_shared<CountingSessionRunner>();
    auto claudeRunner = std::make_shared<CountingSessionRunner>();
    const auto sessionID = Uuid::random();
    auto& agents = hub->agents();
    agents.externalSessionRunners[sessionID] = codexRunner;
    agents.externalClaudeSessionRunners[sessionID] = claudeRunner;
    std::stop_source sessionTask;
    // Copies of a stop source share one stop state, so a stop requested through the map can be
    // seen on the local variable.
    agents.externalSessionTasks[sessionID] = sessionTask;
    std::stop_source liveTurn;
    hub->tasks().stopOnCancel(liveTurn);

    // A worker that runs until it is told to stop, and whose result would change the status line.
    std::atomic<bool> workerStopped{false};
    // The worker returns its text only after the stop request, so the text is ready once the
    // project has been left. The second function, which would show it, must then not be run.
    hub->tasks().start<std::string>(
        [&](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            workerStopped = true;
            return std::string("late result");
        },
        [&](std::string text) { hub->set<WorkbenchField::statusMessage>(text); });

    // A persistent session's turn counts as running from its start: while its task is registered, the
    // switch is refused.
    const auto project = hub->state().selectedProjectPath;
    hub->selectProject(second);
    EXPECT_EQ(hub->state().statusMessage, WorkbenchViewModel::switchWhileBusyMessage);
    EXPECT_EQ(hub->state().selectedProjectPath, project);
    // The refusal comes before anything is stopped: the counts are still zero and no stop has been
    // requested.
    EXPECT_EQ(codexRunner->cancellations, 0);
    EXPECT_FALSE(sessionTask.stop_requested());

    // Runners a turn left behind are still stopped by a switch.
    agents.externalSessionTasks.erase(sessionID);
    hub->selectProject(second);
    // Checked straight after the call, with no events processed in between: the stopping is done
    // by selectProject itself, not by the later load.
    EXPECT_EQ(codexRunner->cancellations, 1);
    EXPECT_EQ(claudeRunner->cancellations, 1);
    EXPECT_TRUE(liveTurn.stop_requested());
    EXPECT_TRUE(agents.externalSessionRunners.empty());
    EXPECT_TRUE(agents.externalClaudeSessionRunners.empty());
    EXPECT_TRUE(agents.externalSessionTasks.empty());

    // Also keeps the locals alive long enough, since the worker refers to workerStopped until it
    // ends.
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_TRUE(workerStopped);
    EXPECT_NE(hub->state().statusMessage, "late result");
}

TEST_F(WorkbenchProjectSwitchTests, TheOldStoresQueuedWritesAreMadeBeforeItCloses) {
    start();
    const auto oldStore = hub->storeWriter()->path();
    auto task = hub->state().taskRun;
    task.title = "written while switching";
    // The task is captured by value because the write runs later. The pause keeps it unfinished
    // when the switch begins, so a switch that dropped queued writes would lose the title.
    hub->storeWriter()->enqueue([task](LocalSQLiteStore& store) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        store.saveTaskRun(task);
    });

    // The GUI thread does not wait for them: the switch's worker closes the old store.
    hub->selectProject(second);
    EXPECT_TRUE(hub->isLoadingProject());
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub->isLoadingProject(); }));
    // Opened as soon as the load is over, without settling first: by then the old store's writes
    // must already be made.
    LocalSQLiteStore reread(oldStore);
    const auto tasks = reread.fetchTaskRuns();
    // The changed copy kept its id, so the store holds one task under the new title and not two.
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].title, "written while switching");
    ASSERT_TRUE(HubWorld::settle(*hub));
}

/// Holds the first restore that reads the task list until the test opens it.
class RestoreGate {
public:
    // Called from inside the restore for each store operation. It disarms itself before waiting,
    // so it catches one restore only: the second project's read stops here, and the third
    // project's later read passes.
    void check(std::string_view operation) {
        if (operation != "fetchTaskRuns") return;
        std::unique_lock lock(m_mutex);
        if (!m_armed) return;
        m_armed = false;
        m_entered = true;
        m_changed.notify_all();
        // The wait gives up the mutex, so entered() and open() can take it meanwhile. The
        // condition also covers a gate opened before the wait began.
        m_changed.wait(lock, [&] { return m_open; });
    }
    void arm() {
        const std::lock_guard lock(m_mutex);
        m_armed = true;
    }
    // Meant for polling between events, so the thread that runs the event loop is not blocked
    // while the restore gets here.
    bool entered() {
        const std::lock_guard lock(m_mutex);
        return m_entered;
    }
    void open() {
        // Stays open for good; there is no way to close it again.
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_entered = false;
    bool m_open = false;
};

TEST_F(WorkbenchProjectSwitchTests, ASwitchMadeWhileAnotherLoadsWinsAndOperationsWaitForTheLoad) {
    const auto third = world.makeRepository("third");
    for (const auto& [project, title] : {std::pair{second, "second's task"}, std::pair{third, "third's task"}}) {
        // Each project gets a stored task before the hub exists, with a title that tells whose
        // records have landed.
        WorkbenchViewModel::makeStore(project, world.environment.applicationSupportRoot(), world.clock)
            .store->saveTaskRun(test::storedTask(project, title));
    }
    // Shared with the callback, so the gate lives as long as something can still call it.
    auto gate = std::make_shared<RestoreGate>();
    auto platform = world.platform();
    platform.storeCallCheck = [gate](std::string_view operation) { gate->check(operation); };
    hub = WorkbenchViewModel::bootstrap(world.settings(), world.environment, platform);
    ASSERT_TRUE(HubWorld::settle(*hub));

    // Armed only after the first project has loaded, or the bootstrap's own restore would be the
    // one that is caught.
    gate->arm();
    hub->selectProject(second);
    ASSERT_TRUE(test::processEventsUntil([&] { return gate->entered(); }));
    // While it loads, what needs the project's state refuses rather than acting on the reset one.
    hub->pipeline().runLocalVerification();
    EXPECT_EQ(hub->state().statusMessage, "Wait until the project has loaded");
    hub->pipeline().runHarness();
    EXPECT_EQ(hub->state().statusMessage, "Wait until the project has loaded");
    // The load's claim is the only one, so the refused operations left none behind. It makes the
    // hub busy, yet it must not refuse the next switch.
    EXPECT_EQ(hub->tasks().claims(), (std::set<std::string>{"projectLoad"}));

    // The second switch is not refused as busy, and the first one's records never land.
    std::vector<std::string> titles;
    // Records each title as it appears, so that even a brief showing of the second project's task
    // would be noticed and not only a wrong final state.
    QObject::connect(hub.get(), &WorkbenchViewModel::changed, [&](const WorkbenchFieldSet& fields) {
        if (fields.contains(WorkbenchField::taskRun)) titles.push_back(hub->state().taskRun.title);
    });
    hub->selectProject(third);
    EXPECT_EQ(hub->state().statusMessage, "Loading project: third");
    // Opened only after the third project was selected, so the second project's restore ends when
    // its result is no longer wanted.
    gate->open();
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub->isLoadingProject(); }));
    // The last choice is the one remembered, although the earlier switch was still under way when
    // it was made.
    EXPECT_EQ(storedLastProject(world.settings()), third);
    EXPECT_EQ(hub->state().statusMessage, "Project selected: third");
    ASSERT_TRUE(HubWorld::settle(*hub));

    const auto& state = hub->state();
    EXPECT_EQ(state.selectedProjectPath, third);
    EXPECT_EQ(state.taskRun.title, "third's task");
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back(), "third's task");
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "second's task"), 0);
    EXPECT_NE(hub->storeWriter()->path().find(LocalStateStoreLocator::projectIdentifier(third)), std::string::npos);
    ASSERT_EQ(state.orchestrationProjects.size(), 1u);
    EXPECT_EQ(state.orchestrationProjects[0].path, third);
    EXPECT_FALSE(state.isBusy);
}

TEST_F(WorkbenchProjectSwitchTests, SelectingTheSelectedProjectStartsItAfresh) {
    start();
    const auto oldTask = hub->state().taskRun.id;
    // Not treated as nothing to do: the whole switch runs again, and the task gets a new id.
    ASSERT_TRUE(HubWorld::switchProject(*hub, first));
    EXPECT_EQ(hub->state().selectedProjectPath, first);
    EXPECT_NE(hub->state().taskRun.id, oldTask);
    EXPECT_EQ(hub->state().statusMessage, "Project selected: first");
    ASSERT_TRUE(HubWorld::settle(*hub));
}

/// The fields the user types into and has not sent, as the hub holds them.
struct UnsentFields {
    std::string taskPrompt;
    std::string pullRequestTitle;
    std::string pullRequestBody;
    DiffReviewCommentSeverity diffCommentSeverity = DiffReviewCommentSeverity::warning;
    std::string diffCommentMessage;

    static UnsentFields of(const WorkbenchState& state) {
        // Filled by position, so the order must match the declarations above; two swapped strings
        // would compile without complaint.
        return {state.taskPrompt, state.pullRequestTitle, state.pullRequestBody, state.diffCommentSeverity,
                state.diffCommentMessage};
    }
    // Sets all five fields, even those whose value does not change.
    void typeInto(WorkbenchViewModel& hub) const {
        hub.set<WorkbenchField::taskPrompt>(taskPrompt);
        hub.set<WorkbenchField::pullRequestTitle>(pullRequestTitle);
        hub.set<WorkbenchField::pullRequestBody>(pullRequestBody);
        hub.set<WorkbenchField::diffCommentSeverity>(diffCommentSeverity);
        hub.set<WorkbenchField::diffCommentMessage>(diffCommentMessage);
    }
    friend bool operator==(const UnsentFields&, const UnsentFields&) = default;
    // Found by GoogleTest through the argument's type, so a failed comparison prints the fields in
    // readable form.
    friend void PrintTo(const UnsentFields& fields, std::ostream* out) {
        *out << "{" << fields.taskPrompt << " | " << fields.pullRequestTitle << " | " << fields.pullRequestBody << " | "
             << enumString(fields.diffCommentSeverity) << " | " << fields.diffCommentMessage << "}";
    }
};

/// The files under `folder` whose bytes hold `text`.
std::vector<std::string> filesHolding(const fs::path& folder, const std::string& text) {
    std::vector<std::string> holding;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being read as a function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Searches the raw bytes of the whole file, so a database and any side file next to it are
        // covered without being opened as a database.
        if (bytes.find(text) != std::string::npos) holding.push_back(entry.path().string());
    }
    return holding;
}

// What the user typed and has not sent (the task prompt, the pull request's title and body, the review comment being
// written) stays with its project while the application runs: a switch away and back finds each of them, the other
// project shows its own (its defaults until typed into), and none of it reaches the settings file or a store.
TEST_F(WorkbenchProjectSwitchTests, WhatTheUserTypedAndHasNotSentStaysWithItsProjectInMemoryOnly) {
    start();
    // Taken before anything is typed, to serve as the base for what the second project should
    // show.
    const auto defaults = UnsentFields::of(hub->state());
    const UnsentFields typedInFirst{"Split the upload module of the first", "First pull request title",
                                    "First pull request body", DiffReviewCommentSeverity::blocking,
                                    "A first comment being written"};
    typedInFirst.typeInto(*hub);

    ASSERT_TRUE(HubWorld::switchProject(*hub, second));
    auto secondsDefaults = defaults;
    // The one default that differs between the projects, since it follows the title of the task.
    secondsDefaults.pullRequestTitle = hub->state().taskRun.title;
    EXPECT_EQ(secondsDefaults.pullRequestTitle, "second local execution loop");
    EXPECT_EQ(UnsentFields::of(hub->state()), secondsDefaults) << "the second project never shows the first's";
    // Typed into one field only: the others keep the second project's own values.
    UnsentFields typedInSecond = secondsDefaults;
    // The other four fields are written back with the values they already had, and must still
    // count as the second project's own.
    typedInSecond.taskPrompt = "Review the second project's parser";
    typedInSecond.typeInto(*hub);

    ASSERT_TRUE(HubWorld::switchProject(*hub, first));
    EXPECT_EQ(UnsentFields::of(hub->state()), typedInFirst);
    ASSERT_TRUE(HubWorld::switchProject(*hub, second));
    EXPECT_EQ(UnsentFields::of(hub->state()), typedInSecond);
    // Selecting the selected project again starts it afresh, and keeps what was typed in it.
    ASSERT_TRUE(HubWorld::switchProject(*hub, second));
    EXPECT_EQ(UnsentFields::of(hub->state()), typedInSecond);

    // In memory only: a save and the switches' flushes write none of it.
    hub->saveCurrentState();
    // Leaves the second project after the save, so its store is flushed and closed as well before
    // the files are searched.
    ASSERT_TRUE(HubWorld::switchProject(*hub, first));
    ASSERT_TRUE(HubWorld::settle(*hub));
    // Brings the settings file up to date on disk, as the search reads files and not the settings
    // object.
    world.settings().sync();
    // The second project's pull request title is left out because it equals its task's title,
    // which may rightly be in a store.
    for (const std::string& text :
         {typedInFirst.taskPrompt, typedInFirst.pullRequestTitle, typedInFirst.pullRequestBody,
          typedInFirst.diffCommentMessage, typedInSecond.taskPrompt}) {
        EXPECT_TRUE(filesHolding(world.directory.path(), text).empty())
            << text << " in " << testing::PrintToString(filesHolding(world.directory.path(), text));
    }
}

}  // namespace
}  // namespace tolvarine
