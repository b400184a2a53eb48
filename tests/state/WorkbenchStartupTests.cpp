/*
 * Checks what a hub holds when it starts and after it switches project: the folder it picks, its
 * first records, and the project catalog and stored records that workers deliver later. A test
 * shapes a HubWorld's folders, settings and environment first, then bootstraps a
 * WorkbenchViewModel from it, because the start takes its inputs from there. Checks made before
 * events are processed see the first state; processEventsUntil and settle then let the background
 * work land for the later checks. Functions that need no hub, such as startValues and
 * storeFailureMessage, are called directly.
 */
#include "HubWorld.hpp"
#include "LoopbackHTTPServer.hpp"

#include "foundation/TaskClassifier.hpp"
#include "foundation/TolvarineProductIdentity.hpp"
#include "orchestration/OrchestrationProject.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "store/LocalSQLiteStore.hpp"
#include "store/LocalStateStoreLocator.hpp"
#include "workflow/DocsGovernanceChecker.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvarine {
namespace {

using test::HubWorld;
namespace fs = std::filesystem;

// The key is a string_view, which need not end in a null, so its size is passed along with its
// data. The sync writes the value out to the settings' storage at once instead of leaving it
// pending.
void writeSetting(QSettings& settings, std::string_view key, const std::string& value) {
    settings.setValue(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())), QString::fromStdString(value));
    settings.sync();
}

// The choice falls through in order: the remembered project, the current folder, the home folder,
// then "/". A candidate is passed over when it is absent, gone or not a folder.
TEST(WorkbenchStartupTests, TheLastProjectIsUsedOnlyWhenItNamesAnExistingFolder) {
    HubWorld world;
    const auto project = world.makeFolder("remembered");
    const auto file = world.directory.write("projects/notes.txt", "not a folder").string();
    const auto link = (world.directory.path() / "projects/through-link").string();
    // The link's own path differs from the folder's, so expecting the folder's path below shows
    // that the remembered path is resolved and not just tested for existence.
    fs::create_directory_symlink(project, link);
    const auto gone = (world.directory.path() / "projects/gone").string();
    const auto work = world.workPath().string();
    const auto home = world.homePath().string();

    // An empty optional for lastProject leaves the setting unwritten; for currentDirectory it
    // stands for a folder that could not be read. That differs from a path that was read but no
    // longer exists, which the cases also cover.
    struct Case {
        std::string name;
        std::optional<std::string> lastProject;
        std::optional<std::string> currentDirectory;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"a folder", project, work, project},
        {"a regular file", file, work, work},
        {"a link to a folder resolves to the folder", link, work, project},
        {"a folder that is gone", gone, work, work},
        {"no remembered project", std::nullopt, work, work},
        {"a current folder that is gone", gone, gone, home},
        {"a current folder that could not be read", std::nullopt, std::nullopt, home},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The cases share one settings object. Without clearing it, a case with no remembered
        // project would still find the path the case before it wrote.
        world.settings().clear();
        if (testCase.lastProject)
            writeSetting(world.settings(), WorkbenchViewModel::lastProjectPathKey, *testCase.lastProject);
        // A copy is changed, so the world's own environment keeps its current folder for the block
        // after the loop.
        auto environment = world.environment;
        environment.currentDirectory = testCase.currentDirectory;
        EXPECT_EQ(WorkbenchViewModel::defaultProjectPath(world.settings(), environment), testCase.expected);
    }
    // Neither the current folder nor the home folder can be used.
    world.settings().clear();
    // With the settings cleared, the current folder absent and the home path empty, all three
    // earlier choices drop out and the root is left as the answer.
    auto environment = world.environment;
    environment.currentDirectory = std::nullopt;
    environment.homeDirectory.clear();
    EXPECT_EQ(WorkbenchViewModel::defaultProjectPath(world.settings(), environment), "/");
}

// Resolving the path once at the start matters because the title and the task's project path
// derive from it: the title must read "target-project", not "link-name".
TEST(WorkbenchStartupTests, AProjectReachedThroughALinkOpensUnderItsResolvedPathAndName) {
    HubWorld world;
    const auto project = world.makeRepository("target-project");
    const auto link = (world.directory.path() / "projects/link-name").string();
    fs::create_directory_symlink(project, link);
    writeSetting(world.settings(), WorkbenchViewModel::lastProjectPathKey, link);

    auto hub = world.bootstrap();
    EXPECT_EQ(hub->state().selectedProjectPath, project);
    EXPECT_EQ(hub->state().taskRun.title, "target-project local execution loop");
    EXPECT_EQ(hub->state().taskRun.projectPath, project);
    // Background work begun by the start is allowed to end while the hub and its folders still
    // exist.
    ASSERT_TRUE(HubWorld::settle(*hub));
}

// A busy agent user's catalog file takes far longer to read than a GUI step may: the hub starts with the
// opened project alone and publishes the rest when a worker has read it, and nothing the user does meanwhile
// is lost or overwritten by the late read.
TEST(WorkbenchStartupTests, TheCatalogArrivesAfterTheStartWithoutHoldingBackWhatTheUserDoesMeanwhile) {
    // The agent's file names "other" and 2000 further folders but not the opened project, so the
    // opened project can only come from the hub itself.
    HubWorld world;
    const auto project = world.makeRepository("opened");
    const auto other = world.makeRepository("other");
    world.environment.currentDirectory = project;
    // The JSON is put together by hand: this opens the outer object and "projects" with its first
    // entry, the loop adds entries with a leading comma, and the closing "}}" is added when the
    // file is written.
    std::string file = R"({"projects":{")" + other + R"(":{})";
    for (int index = 0; index < 2000; ++index) {
        // These folders are never created, so they are listed without being available. That is why
        // the refresh message below counts 2 available projects, the opened one and "other", among
        // 2002 listed.
        file += ",\"" + (world.directory.path() / "projects" / ("known-" + std::to_string(index))).string() + "\":{}";
    }
    world.directory.write("home/.claude.json", file + "}}");
    // A set makes the checks independent of the catalog's order, and a path listed twice would
    // lower no count unnoticed: the expected sizes are of distinct paths.
    const auto paths = [](const WorkbenchViewModel& hub) {
        std::set<std::string> out;
        for (const auto& entry : hub.state().projectCatalog) out.insert(entry.path);
        return out;
    };

    // What the user does between the start and the arrival of the catalog read; each value gets a
    // fresh hub in the same world.
    enum class Meanwhile { nothing, refresh, switchProject };
    for (const auto meanwhile : {Meanwhile::nothing, Meanwhile::refresh, Meanwhile::switchProject}) {
        SCOPED_TRACE(static_cast<int>(meanwhile));
        // Anything an earlier round left in the settings, such as a remembered project, would
        // otherwise decide which project the next hub opens. Once cleared, the current folder
        // decides.
        world.settings().clear();
        auto hub = world.bootstrap();
        // The first state already lists the opened project, as the only one.
        ASSERT_EQ(hub->state().projectCatalog.size(), 1u);
        EXPECT_EQ(hub->state().projectCatalog[0].path, project);
        EXPECT_TRUE(hub->state().projectCatalog[0].isAvailable);
        // The sole source is the hub's own, as the agent's file has not yet contributed an entry.
        EXPECT_EQ(hub->state().projectCatalog[0].sources, std::vector{ProjectCatalogSource::tolvarine});

        // Both actions come before the test processes events again, so they meet a catalog that
        // still holds one project and a start's read that has yet to be delivered.
        if (meanwhile == Meanwhile::refresh) hub->refreshProjectCatalog();
        if (meanwhile == Meanwhile::switchProject) hub->selectProject(other);
        // Loading ends when the project's records are in; settle then waits for the remaining
        // background work, so both are needed before the final catalog is read.
        ASSERT_TRUE(test::processEventsUntil([&] { return !hub->isLoadingProject(); }));
        ASSERT_TRUE(HubWorld::settle(*hub));

        const auto listed = paths(*hub);
        // The 2002 are 2000 known folders, "other" and the opened project. After the switch it is
        // 2001: "other" is already in the file, and the opened project, which the file does not
        // name, drops out.
        EXPECT_EQ(listed.size(), 2002u - (meanwhile == Meanwhile::switchProject ? 1u : 0u));
        EXPECT_TRUE(listed.contains(other));
        if (meanwhile == Meanwhile::switchProject) {
            // The switch went through, and the start's read, which listed the project left, did not land.
            EXPECT_EQ(hub->state().selectedProjectPath, other);
            EXPECT_FALSE(listed.contains(project));
        } else {
            EXPECT_EQ(hub->state().selectedProjectPath, project);
            // The opened project keeps the first place even though the file's 2001 entries arrived
            // after it.
            EXPECT_EQ(hub->state().projectCatalog[0].path, project);
        }
        // Only the user's refresh reports on the status line.
        EXPECT_EQ(hub->state().statusMessage == "Project catalog refreshed with 2 available project(s)",
                  meanwhile == Meanwhile::refresh);
    }
}

// The program's start reads the project's store on a worker while the window is shown, as a switch does. What the
// user types before the records arrive is kept: a draft of a restored field is neither lost nor overwritten by the
// stored one, and the rest of the records are restored around it. The program's own start holds its records' read,
// and its catalog read, until its window's first frame is drawn, or for a limited time when no frame comes; a switch
// before the frame drops the start's read and goes through.
TEST(WorkbenchStartupTests, ADraftTypedWhileTheRecordsAreReadIsKeptAndTheRestIsRestored) {
    HubWorld world;
    const auto project = world.makeRepository("restored");
    const auto first = world.makeRepository("first");
    world.environment.currentDirectory = project;
    // Declared outside the block so that it outlives the hub that saves it and can be compared
    // with what later hubs restore.
    ProjectModelSettings stored;
    {
        // This first hub fills the project's store and is destroyed at the end of the block, so
        // the rounds below find records to restore.
        auto hub = world.bootstrap();
        // The limits of 40 turns and 524,288 bytes differ from the defaults of 20 and 262,144, so
        // a restored record cannot be mistaken for a fresh one.
        stored = ProjectModelSettings::make(hub->state().projectModelSettings.id, 40, 524'288, hub->now());
        hub->set<WorkbenchField::projectModelSettings>(stored);
        hub->set<WorkbenchField::projectModelSettingsDraft>(stored);
        hub->saveCurrentState();
        ASSERT_TRUE(HubWorld::settle(*hub));
    }

    // Five ways to reach a project whose records are still being read. They differ in what starts
    // the read; the checks after the branches are the same for all, apart from the extra ones for
    // startForAFrame.
    enum class Load { start, startForAFrame, startWithoutAFrame, switchProject, switchBeforeTheFrame };
    for (const auto load : {Load::start, Load::startForAFrame, Load::startWithoutAFrame, Load::switchProject,
                            Load::switchBeforeTheFrame}) {
        SCOPED_TRACE(load == Load::start                ? "a start"
                     : load == Load::startForAFrame     ? "a start that waits for its window's first frame"
                     : load == Load::startWithoutAFrame ? "a start whose window is never drawn"
                     : load == Load::switchProject      ? "a switch"
                                                        : "a switch before the start's first frame");
        // True for the two plain starts that wait for a frame. The switch before the frame also
        // starts its hub that way, but it has its own branch because it opens another project
        // first.
        const bool forAFrame = load == Load::startForAFrame || load == Load::startWithoutAFrame;
        world.settings().clear();
        // The check runs wherever the store is called, which may be a worker, so the flag is
        // atomic; the callback holds its own share, so the flag lives as long as the platform's
        // copies need it.
        const auto storeRead = std::make_shared<std::atomic<bool>>(false);
        auto platform = world.platform();
        platform.storeCallCheck = [storeRead](std::string_view) { *storeRead = true; };
        std::unique_ptr<WorkbenchViewModel> hub;
        if (load == Load::start || forAFrame) {
            // The restore mode is passed explicitly so that bootstrap returns with the records
            // still unread; the check on isLoadingProject below depends on it.
            hub = WorkbenchViewModel::bootstrap(
                world.settings(), world.environment, platform,
                forAFrame ? WorkbenchViewModel::Restore::afterFirstFrame : WorkbenchViewModel::Restore::afterStart);
        } else if (load == Load::switchBeforeTheFrame) {
            // The hub starts in "first" and firstFrameShown is not called in this round, so the
            // start's read is still held when the switch asks for the other project.
            auto environment = world.environment;
            environment.currentDirectory = first;
            hub = WorkbenchViewModel::bootstrap(world.settings(), environment, platform,
                                                WorkbenchViewModel::Restore::afterFirstFrame);
            hub->selectProject(project);
        } else {
            // Here the hub starts in "first" and the switch alone brings it back to a loading
            // state without a store. The flag's check is left off the platform because this round
            // does not look at it.
            auto environment = world.environment;
            environment.currentDirectory = first;
            hub = WorkbenchViewModel::bootstrap(world.settings(), environment, world.platform());
            hub->selectProject(project);
        }
        // The branches must all arrive here with the read unfinished; otherwise the typing below
        // would come after the restore and prove nothing.
        ASSERT_TRUE(hub->isLoadingProject());
        EXPECT_TRUE(hub->state().isBusy);
        EXPECT_FALSE(hub->hasStore());
        // The draft keeps the stored record's id but has other limits, 7 turns and 131,072 bytes.
        // Only the draft field is set, so the saved settings field is still open to the restore.
        const auto typed = ProjectModelSettings::make(stored.id, 7, 131'072, hub->now());
        hub->set<WorkbenchField::projectModelSettingsDraft>(typed);
        hub->set<WorkbenchField::taskPrompt>("Typed before the records arrived");

        if (load == Load::startForAFrame) {
            // Neither the store nor the catalog is read before the frame.
            ASSERT_TRUE(HubWorld::settle(*hub));
            EXPECT_TRUE(hub->isLoadingProject());
            EXPECT_FALSE(hub->hasStore());
            EXPECT_FALSE(*storeRead);
            // Releases the held reads. Both workers are counted at once, before events are
            // processed, because a finished read would no longer be there to count.
            hub->firstFrameShown();
            EXPECT_EQ(hub->tasks().workerCount(), 2U) << "the records' read and the catalog's";
            EXPECT_TRUE(hub->isLoadingProject());
        }
        // In the round without a frame nothing calls firstFrameShown, so this wait ends through
        // the hub's own time limit.
        ASSERT_TRUE(test::processEventsUntil([&] { return !hub->isLoadingProject(); }));
        ASSERT_TRUE(HubWorld::settle(*hub));
        EXPECT_TRUE(hub->hasStore());
        EXPECT_FALSE(hub->state().isBusy);
        EXPECT_FALSE(hub->state().stateStoreErrorMessage.has_value());
        // The two fields part here: the settings come from the store, with 40 turns, while the
        // draft keeps the typed 7, though the store held 40 for it as well.
        EXPECT_EQ(hub->state().projectModelSettings, stored);
        EXPECT_EQ(hub->state().projectModelSettingsDraft, typed);
        EXPECT_EQ(hub->state().taskPrompt, "Typed before the records arrived");
        // The typed draft must no longer count as unloaded once loading has ended, although the
        // stored draft was not put in its place.
        EXPECT_FALSE(hub->unloadedFields().contains(WorkbenchField::projectModelSettingsDraft));
        // The steps that follow the restore ran: the project is on the roster.
        ASSERT_EQ(hub->state().orchestrationProjects.size(), 1u);
        EXPECT_EQ(hub->state().orchestrationProjects[0].path, project);
    }
}

// The start's records are read at a lower priority than the window's, which is built and drawn meanwhile; a
// switch, whose window waits for the records, reads them at the window's.
TEST(WorkbenchStartupTests, TheStartReadsItsRecordsBelowTheWindowsPriorityAndASwitchAtIt) {
    HubWorld world;
    const auto project = world.makeRepository("started");
    const auto other = world.makeRepository("switched");
    world.environment.currentDirectory = project;
    // Written on the thread that reads the store and taken on the test's thread, hence the mutex.
    // An empty value means that no matching read has been seen since the last look.
    struct Seen {
        std::mutex mutex;
        std::optional<int> niceness;
    };
    const auto seen = std::make_shared<Seen>();
    auto platform = world.platform();
    platform.storeCallCheck = [seen](std::string_view operation) {
        // One named read stands for the restore; sampling every store call would let later ones
        // overwrite the value.
        if (operation != "fetchSupervisorSnapshots") return;
        // On Linux a nice value belongs to the thread, so asking with the caller's thread id gives
        // the priority of the thread making this store call, not that of the whole process.
        const int niceness = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        const std::lock_guard lock(seen->mutex);
        seen->niceness = niceness;
    };
    // Taking the value also clears it, so the check after the switch cannot pass or fail on what
    // the start left behind.
    const auto readAt = [&seen] {
        const std::lock_guard lock(seen->mutex);
        return std::exchange(seen->niceness, std::nullopt);
    };
    // Taken before the hub exists, as the baseline for all three checks. It is measured because
    // the tests may themselves run under a raised nice value.
    const int window = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));

    auto hub = WorkbenchViewModel::bootstrap(world.settings(), world.environment, platform,
                                             WorkbenchViewModel::Restore::afterStart);
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub->isLoadingProject(); }));
    ASSERT_TRUE(HubWorld::settle(*hub));
    // A higher nice value means a lower priority, and Linux stops at 19: from a window at 0 the
    // start reads at 10, and from one at 12 it reads at 19, not 22.
    EXPECT_EQ(readAt(), std::min(window + 10, 19)) << "the start";

    hub->selectProject(other);
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub->isLoadingProject(); }));
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(readAt(), window) << "a switch";
    // Lowering the worker must leave the calling thread as it was; a lowered window thread would
    // slow the drawing that the start makes way for.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), window) << "the window's thread";
}

// Follows one fresh project from the first state through its background inspection to the store.
// The records are tied together by the task's id, and their times come from the world's fixed
// clock, so they can be compared exactly.
TEST(WorkbenchStartupTests, BootstrapStartsOnTheDefaultRecordsOfAFreshTask) {
    HubWorld world;
    const auto project = world.makeRepository("alpha");
    // A version unlike the product's own, so the report and the sync record show which of the two
    // each one uses.
    world.directory.write("projects/alpha/docs/project-metadata.json", R"({"currentVersion": "9.9.9"})");
    world.environment.currentDirectory = project;

    auto hub = world.bootstrap();
    const auto& state = hub->state();
    // The fixed test time is cut to whole seconds, the form in which the records carry it.
    const auto startTime = wholeSeconds(test::hubTestTime);

    EXPECT_EQ(state.selectedProjectPath, project);
    EXPECT_EQ(state.taskPrompt, WorkbenchViewModel::defaultTaskPrompt);
    EXPECT_EQ(state.statusMessage, "Ready");
    EXPECT_FALSE(state.isBusy);
    EXPECT_FALSE(state.stateStoreErrorMessage.has_value());
    EXPECT_TRUE(hub->hasStore());
    // The database lies in a folder named by an identifier derived from the project's path, which
    // keeps the stores of different projects apart.
    EXPECT_TRUE(fs::exists(world.dataPath() / "Tolvarine/projects" /
                           LocalStateStoreLocator::projectIdentifier(project) / "tolvarine.sqlite"));

    const auto& task = state.taskRun;
    EXPECT_EQ(task.title, "alpha local execution loop");
    EXPECT_EQ(task.taskType, TaskType::review);
    EXPECT_EQ(task.roles, TaskClassifier().roles(TaskType::review));
    EXPECT_EQ(task.state, TaskRunState::intake);
    EXPECT_EQ(task.createdAt, startTime);
    EXPECT_EQ(task.updatedAt, startTime);

    const auto& pack = state.contextPack;
    EXPECT_EQ(pack.taskID, task.id);
    EXPECT_EQ(pack.tokenBudget, 12'000);
    EXPECT_EQ(pack.retrievalStatus, RAGRetrievalStatus::legacy);
    EXPECT_EQ(pack.generatedAt, startTime);
    // The two pieces of evidence differ in origin: the repository one carries the project's path
    // and counts as a current fact, while the memory one has no path and a tier of its own.
    ASSERT_EQ(pack.evidence.size(), 2u);
    EXPECT_EQ(pack.evidence[0].title, "Current repo files");
    EXPECT_EQ(pack.evidence[0].tokenEstimate, 24);
    EXPECT_EQ(pack.evidence[0].source.label, "workspace");
    EXPECT_EQ(pack.evidence[0].source.path, project);
    EXPECT_EQ(pack.evidence[0].source.trustTier, TrustTier::currentFileFact);
    EXPECT_EQ(pack.evidence[0].source.collectedAt, startTime);
    EXPECT_EQ(pack.evidence[1].title, "QOB delivery harness");
    EXPECT_EQ(pack.evidence[1].tokenEstimate, 28);
    EXPECT_EQ(pack.evidence[1].source.label, "local memory");
    EXPECT_FALSE(pack.evidence[1].source.path.has_value());
    EXPECT_EQ(pack.evidence[1].source.trustTier, TrustTier::localMemory);

    const auto& report = state.verificationReport;
    EXPECT_EQ(report.taskID, task.id);
    EXPECT_TRUE(report.commands.empty());
    EXPECT_EQ(report.skippedChecks, std::vector<std::string>{"No commands have run from the UI yet."});
    EXPECT_EQ(report.docsStatus, "pending");
    // Read from the project's metadata file; without a readable version this would say "unknown".
    EXPECT_EQ(report.versionStatus, "9.9.9");
    EXPECT_EQ(report.gitStatus, "unknown");
    EXPECT_EQ(report.remoteStatus, "local only; governed cloud sync is explicit and has not run");
    EXPECT_EQ(report.residualRisks, std::vector<std::string>{"Cloud sync requires configured project "
                                                             "authentication and a successful runtime attempt."});

    ASSERT_EQ(state.syncRecords.size(), 1u);
    EXPECT_EQ(state.syncRecords[0].entityType, "task snapshot");
    EXPECT_EQ(state.syncRecords[0].entityID, task.id);
    EXPECT_EQ(state.syncRecords[0].status, SyncStatus::localOnly);
    EXPECT_EQ(state.syncRecords[0].destination, "Local SQLite; optional governed Cloudflare snapshot");
    // The product's version, whatever the project's metadata says.
    EXPECT_EQ(state.syncRecords[0].notes, "Local-first state is the source of truth for " +
                                              std::string(TolvarineProductIdentity::currentVersion) +
                                              "; sync is manual.");

    EXPECT_EQ(state.pullRequestTitle, task.title);
    EXPECT_EQ(state.projectModelSettings, state.projectModelSettingsDraft);
    EXPECT_EQ(state.projectModelSettings.maximumConversationTurns, 20);
    EXPECT_EQ(state.projectModelSettings.maximumConversationBytes, 262'144);
    EXPECT_EQ(state.projectModelSettings.updatedAt, startTime);
    EXPECT_EQ(state.modelRoutes.size(), 8u);
    EXPECT_EQ(state.advancedCapabilities.size(), 24u);
    // One worktree is planned for each role of the task, so the count follows the classifier
    // instead of being fixed here.
    EXPECT_EQ(state.worktreePlans.size(), task.roles.size());
    EXPECT_TRUE(state.appServerPlan.has_value());
    EXPECT_FALSE(state.projectPolicy.errorMessage.has_value());
    EXPECT_TRUE(std::any_of(state.projectCatalog.begin(), state.projectCatalog.end(),
                            [&](const ProjectCatalogEntry& entry) { return entry.path == project; }));

    // The project joins the roster and is inspected in the background, which reports when it ends.
    ASSERT_EQ(state.orchestrationProjects.size(), 1u);
    // Kept so that the pending inspection can be looked up: the id is in projectInspectionIDs
    // while the work runs, and the set is empty once it has ended.
    const auto entryID = state.orchestrationProjects[0].id;
    EXPECT_EQ(state.orchestrationProjects[0].path, project);
    EXPECT_EQ(state.orchestrationProjects[0].gitStatus, "not inspected");
    EXPECT_EQ(state.orchestrationProjects[0].createdAt, startTime);
    EXPECT_TRUE(state.projectInspectionIDs.contains(entryID));

    ASSERT_TRUE(HubWorld::settle(*hub));
    ASSERT_EQ(hub->state().orchestrationProjects.size(), 1u);
    const auto& inspected = hub->state().orchestrationProjects[0];
    EXPECT_TRUE(inspected.available);
    EXPECT_EQ(inspected.version, "9.9.9");
    // The expected issue count comes from running the same checker on the folder, so a change to
    // the documentation rules does not break this test.
    EXPECT_EQ(inspected.message, "Git project ready; " + std::to_string(DocsGovernanceChecker().check(project).size()) +
                                     " documentation issue(s).");
    EXPECT_EQ(inspected.updatedAt, startTime);
    EXPECT_TRUE(hub->state().projectInspectionIDs.empty());
    EXPECT_EQ(hub->state().statusMessage, inspected.message);

    // The inspected entry reached the store.
    hub->storeWriter()->flush();
    // The writer is flushed first, since a second store opened on the same file sees only what has
    // been written to it.
    LocalSQLiteStore reread(hub->storeWriter()->path());
    const auto stored = reread.fetchOrchestrationProjects();
    ASSERT_EQ(stored.size(), 1u);
    // Whole records are compared, so the id, the times and the message must all survive the trip
    // through the database.
    EXPECT_EQ(stored[0], inspected);
}

TEST(WorkbenchStartupTests, TheProjectVersionIsTheTextOfCurrentVersionOnly) {
    HubWorld world;
    // Without metadata no file is written at all, which is a different case from a file that holds
    // no usable version.
    struct Case {
        std::string name;
        std::optional<std::string> metadata;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"a text", R"({"currentVersion": "2.0"})", "2.0"},
        {"a number", R"({"currentVersion": 3})", "unknown"},
        {"no key", R"({"version": "2.0"})", "unknown"},
        {"not an object", R"(["2.0"])", "unknown"},
        {"not JSON", "currentVersion: 2.0", "unknown"},
        {"no file", std::nullopt, "unknown"},
        {"a text holding a secret", R"({"currentVersion": "2.0 token=abc"})", "2.0 [REDACTED]"},
    };
    // The index gives each case a folder of its own, so the case without a file cannot find the
    // metadata of an earlier one.
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& testCase = cases[index];
        SCOPED_TRACE(testCase.name);
        const auto folder = world.makeFolder("version-" + std::to_string(index));
        if (testCase.metadata) {
            world.directory.write("projects/version-" + std::to_string(index) + "/docs/project-metadata.json",
                                  *testCase.metadata);
        }
        // The start values are computed straight from the folder and a time, with no hub or store
        // involved. The secret case shows that only the secret part is replaced: "2.0 token=abc"
        // becomes "2.0 [REDACTED]".
        const auto start = WorkbenchViewModel::startValues(folder, test::hubTestTime);
        EXPECT_EQ(start.verificationReport.versionStatus, testCase.expected);
        EXPECT_EQ(start.syncRecords.at(0).notes, "Local-first state is the source of truth for " +
                                                     std::string(TolvarineProductIdentity::currentVersion) +
                                                     "; sync is manual.");
    }
}

// The link's target exists and holds a valid version, so an absent result can only come from
// refusing the link. Following it would let a project show text from a file outside its folder.
TEST(WorkbenchStartupTests, TheProjectVersionIsNeverReadThroughALink) {
    HubWorld world;
    world.directory.write("elsewhere/project-metadata.json", R"({"currentVersion": "9.9.9"})");
    const auto folder = world.makeFolder("linked-version");
    // The docs folder itself is real; just the metadata file in it is a link.
    std::filesystem::create_directories(std::filesystem::path(folder) / "docs");
    std::filesystem::create_symlink(world.directory.path() / "elsewhere/project-metadata.json",
                                    std::filesystem::path(folder) / "docs/project-metadata.json");
    EXPECT_EQ(WorkbenchViewModel::projectVersion(folder), std::nullopt);
    EXPECT_EQ(WorkbenchViewModel::startValues(folder, test::hubTestTime).verificationReport.versionStatus, "unknown");
}

// The root has no last path component to serve as a name, so without its own rule the title would
// begin with an empty name.
TEST(WorkbenchStartupTests, TheRootFolderIsNamedBySlash) {
    const auto start = WorkbenchViewModel::startValues("/", test::hubTestTime);
    EXPECT_EQ(start.taskRun.title, "/ local execution loop");
    EXPECT_EQ(WorkbenchViewModel::projectFolderName("/"), "/");
    EXPECT_EQ(WorkbenchViewModel::projectFolderName("/srv/app"), "app");
}

TEST(WorkbenchStartupTests, SyncSettingsComeFromASettingsTextThenTheEnvironmentThenNothing) {
    // Each optional keeps "absent" apart from "empty". An absent value passes the choice on to the
    // next source, while an empty one is a choice in itself and ends the search.
    struct Case {
        std::string name;
        std::optional<std::string> storedURL;
        std::optional<std::string> environmentURL;
        std::optional<std::string> storedProject;
        std::optional<std::string> environmentProject;
        std::string expectedURL;
        std::string expectedProject;
    };
    const std::vector<Case> cases{
        {"an empty setting wins over the environment", "", "https://env.example", "", "env-project", "", ""},
        {"a setting wins", "https://saved.example", "https://env.example", "saved", "env", "https://saved.example",
         "saved"},
        {"the environment without a setting", std::nullopt, "https://env.example", std::nullopt, "env-project",
         "https://env.example", "env-project"},
        {"an empty variable gives an empty setting", std::nullopt, "", std::nullopt, "", "", ""},
        {"neither gives the built-in endpoint and no project", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::string(WorkbenchViewModel::defaultSyncBaseURL), ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new world for each case, because variables set for one would otherwise remain in the
        // environment of the next.
        HubWorld world;
        if (testCase.storedURL) writeSetting(world.settings(), WorkbenchViewModel::syncBaseURLKey, *testCase.storedURL);
        if (testCase.storedProject) {
            writeSetting(world.settings(), WorkbenchViewModel::syncProjectIDKey, *testCase.storedProject);
        }
        if (testCase.environmentURL) world.environment.variables["TOLVARINE_SYNC_BASE_URL"] = *testCase.environmentURL;
        if (testCase.environmentProject)
            world.environment.variables["TOLVARINE_PROJECT_ID"] = *testCase.environmentProject;
        auto hub = world.bootstrap();
        EXPECT_EQ(hub->state().syncBaseURL, testCase.expectedURL);
        EXPECT_EQ(hub->state().syncProjectID, testCase.expectedProject);
        EXPECT_EQ(hub->state().syncSecretInput, "");
        ASSERT_TRUE(HubWorld::settle(*hub));
    }
}

// The project's policy is read with the start's records, on its worker (after the window's first frame when it
// waits for one), not on the GUI thread: a policy file may be large, or on a slow disk. Its error reaches the
// status line when it arrives.
TEST(WorkbenchStartupTests, ThePolicyIsReadWithTheStartsRecordsOffTheGuiThread) {
    HubWorld world;
    const auto project = world.makeRepository("governed");
    // The broken JSON gives the policy an error message, which serves as the mark that the file
    // has been read.
    world.directory.write("projects/governed/.tolvarine/policy.json", "{ not json");
    world.environment.currentDirectory = project;
    // The policy is copied because the hub is a temporary that is gone at the end of the
    // statement. The copy is then the reference for the starts that do not wait.
    const auto read = world.bootstrap()->state().projectPolicy;
    ASSERT_TRUE(read.errorMessage.has_value()) << "an awaited start reads it before it returns";

    for (const auto restore : {WorkbenchViewModel::Restore::afterStart, WorkbenchViewModel::Restore::afterFirstFrame}) {
        const bool forAFrame = restore == WorkbenchViewModel::Restore::afterFirstFrame;
        SCOPED_TRACE(forAFrame ? "a start that waits for its window's first frame" : "a start");
        auto hub = WorkbenchViewModel::bootstrap(world.settings(), world.environment, world.platform(), restore);
        std::vector<std::string> shown;
        // Every status change is collected, since the roster inspection may replace the policy's
        // message before the test looks at the final state.
        QObject::connect(hub.get(), &WorkbenchViewModel::changed, [&](const WorkbenchFieldSet& fields) {
            if (fields.contains(WorkbenchField::statusMessage)) shown.push_back(hub->state().statusMessage);
        });
        // Right after bootstrap returns, the state must still differ from the policy that was
        // read; equality would mean the file was opened before returning.
        EXPECT_NE(hub->state().projectPolicy, read) << "read on the GUI thread";
        if (forAFrame) {
            ASSERT_TRUE(HubWorld::settle(*hub));
            EXPECT_NE(hub->state().projectPolicy, read) << "read before the first frame";
            hub->firstFrameShown();
        }
        ASSERT_TRUE(test::processEventsUntil([&] { return !hub->isLoadingProject(); }));
        ASSERT_TRUE(HubWorld::settle(*hub));
        EXPECT_EQ(hub->state().projectPolicy, read);
        // The message is looked for anywhere in the list, as it need not be the last one shown.
        EXPECT_NE(std::find(shown.begin(), shown.end(), *read.errorMessage), shown.end()) << "its error was shown";
    }
}

TEST(WorkbenchStartupTests, AStoreThatCannotOpenIsReportedLastAndStaysInViewAfterTheRosterInspection) {
    HubWorld world;
    const auto project = world.makeRepository("unstored");
    // The policy is broken as well, so two errors compete for the status line and their order can
    // be checked.
    world.directory.write("projects/unstored/.tolvarine/policy.json", "{ not json");
    world.environment.currentDirectory = project;
    // The stores' folder is a file: no store can be made below it.
    const auto blocked = world.directory.write("data-is-a-file", "x");
    world.environment.variables["XDG_DATA_HOME"] = blocked.string();

    auto hub = world.bootstrap();
    const auto& state = hub->state();
    ASSERT_TRUE(state.stateStoreErrorMessage.has_value());
    // Copied now, so the same text can be compared after the inspection has changed the state.
    const auto storeMessage = *state.stateStoreErrorMessage;
    EXPECT_TRUE(storeMessage.starts_with("local state unavailable: ")) << storeMessage;
    EXPECT_FALSE(hub->hasStore());
    EXPECT_TRUE(state.projectPolicy.errorMessage.has_value());
    // The policy error was shown, then the store's message replaced it.
    EXPECT_EQ(state.statusMessage, storeMessage);

    // Nothing was restored, so the project joins the roster; its inspection's message keeps the store's.
    ASSERT_EQ(state.orchestrationProjects.size(), 1u);
    ASSERT_TRUE(HubWorld::settle(*hub));
    ASSERT_EQ(hub->state().orchestrationProjects.size(), 1u);
    // The inspection adds its own message in front and keeps the store's after "; ", so the
    // failure stays readable when later work reports.
    EXPECT_EQ(hub->state().statusMessage, hub->state().orchestrationProjects[0].message + "; " + storeMessage);
    EXPECT_EQ(hub->state().stateStoreErrorMessage, storeMessage);
    EXPECT_FALSE(fs::exists(world.dataPath() / "Tolvarine"));
}

// The order matters: a cut made first could split a secret, leaving a piece that is no longer
// recognised. Redacted first, the reason is 10 + 1 + 600 = 611 characters and is cut to 500; cut
// first, it would shrink to 475 after redaction and miss the expected size.
TEST(WorkbenchStartupTests, TheStoreFailureIsRedactedBeforeItsReasonIsCutTo500Characters) {
    const std::string secret = "sk-abcdefghijklmnopqrstuvwxyz012345";
    const auto message = WorkbenchViewModel::storeFailureMessage(secret + " " + std::string(600, 'x'));
    // The prefix "local state unavailable: " is 25 characters long and stands outside the limit of
    // 500; with "[REDACTED] " it makes the 36 compared next.
    EXPECT_EQ(message.size(), 25u + 500u);
    EXPECT_EQ(message.substr(0, 36), "local state unavailable: [REDACTED] ");
    EXPECT_EQ(message.find(secret), std::string::npos);
    EXPECT_EQ(WorkbenchViewModel::storeFailureMessage("disk full"), "local state unavailable: disk full");
}

// The lookup uses the PATH in the environment handed to the hub, not that of the test process,
// which is what lets the tests put fakes in place of the real programs.
TEST(WorkbenchStartupTests, ProgramsAreFoundOnThePathTheHubIsGiven) {
    HubWorld world;
    const auto git = world.directory.writeExecutable("bin/git", "#!/bin/sh\nexit 0\n").string();
    const auto arguments = WorkbenchServiceArguments::standard(world.environment, world.platform());
    EXPECT_EQ(arguments.githubPullRequestAdapter.gitPath(), git);
    EXPECT_EQ(arguments.githubPullRequestAdapter.ghPath(), (world.directory.path() / "bin/gh").string());
    EXPECT_EQ(arguments.codexAdapter.codexPath(), (world.directory.path() / "bin/codex").string());
    EXPECT_EQ(arguments.claudeCodeAdapter.claudePath(), (world.directory.path() / "bin/claude").string());

    // With no folder to search, git and gh fall back to fixed paths under /usr/bin instead of to
    // an empty path.
    world.environment.variables["PATH"] = "/nonexistent";
    world.environment.homeDirectory = world.homePath().string();
    const auto fallback = WorkbenchServiceArguments::standard(world.environment, world.platform());
    EXPECT_EQ(fallback.githubPullRequestAdapter.gitPath(), "/usr/bin/git");
    EXPECT_EQ(fallback.githubPullRequestAdapter.ghPath(), "/usr/bin/gh");
    EXPECT_TRUE(WorkbenchServices::sharedHarnessRoots().empty());
}

TEST(WorkbenchStartupTests, StartUpAndASwitchStartNoProgramButGitAndSendNothing) {
    // The server answers anything with a default response; what matters is its count of
    // connections.
    test::LoopbackHTTPServer server([](const test::RecordedHTTPRequest&) { return test::CannedHTTPResponse{}; });
    HubWorld world;
    world.environment.currentDirectory = world.makeRepository("first");
    // A sync address and a project are both set, so a hub that did send on its own would have
    // somewhere to send to, and the zero count below means something.
    world.environment.variables["TOLVARINE_SYNC_BASE_URL"] = server.url();
    world.environment.variables["TOLVARINE_PROJECT_ID"] = "project-1";
    const auto second = world.makeRepository("second");

    auto hub = world.bootstrap();
    EXPECT_EQ(hub->state().syncBaseURL, server.url());
    // The fakes on PATH are what the hub would start.
    EXPECT_EQ(hub->services().codexAdapter.codexPath(), (world.directory.path() / "bin/codex").string());
    EXPECT_EQ(hub->services().claudeCodeAdapter.claudePath(), (world.directory.path() / "bin/claude").string());
    ASSERT_TRUE(HubWorld::settle(*hub));
    hub->selectProject(second);
    ASSERT_TRUE(HubWorld::settle(*hub));
    // The hub is destroyed before the logs are read, so anything it started or sent while closing
    // is counted too.
    hub.reset();

    // The agent log stays empty, so the fake agent programs were not run by the start, the switch
    // or the close.
    EXPECT_EQ(world.agentLog(), "");
    EXPECT_EQ(server.connectionCount(), 0u);
    const auto commands = world.runner->commands();
    // Without this check, a run that recorded no commands would pass the loop below without
    // testing anything.
    EXPECT_FALSE(commands.empty());
    for (const auto& command : commands) {
        // An assertion that stops the test, because the next two lines index the command's first
        // two words. Git is started through env, so the program's name is the second word.
        ASSERT_GE(command.size(), 2u);
        EXPECT_EQ(command[0], "/usr/bin/env");
        EXPECT_EQ(command[1], "git");
    }
}

}  // namespace
}  // namespace tolvarine
