/*
 * Exercises the hub's refresh operations on a real repository in a temporary world: documentation
 * status, project catalog, project policy, the selected project's roster entry and the capability
 * probes. A test changes files or programs on disk, calls the refresh and reads the outcome from
 * the hub's state and status line. The documentation and policy refreshes have their result in
 * place when the call returns, while the catalog, inspection and capability work goes on
 * afterwards and has to be waited for before its result is read.
 */
#include "HubWorld.hpp"

#include "state/TaskPipelineController.hpp"
#include "state/WorkspaceController.hpp"
#include "workflow/DocsGovernanceChecker.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::HubWorld;
namespace fs = std::filesystem;

class WorkbenchRefreshTests : public ::testing::Test {
protected:
    // Start-up work is waited for here, so that workers, inspections and status texts seen in a
    // test come from that test's own calls.
    void SetUp() override {
        project = world.makeRepository("refreshed");
        world.environment.currentDirectory = project;
        hub = world.bootstrap();
        ASSERT_TRUE(HubWorld::settle(*hub));
    }

    /// Writes every governed document but the last `missing` ones.
    void writeGovernedDocuments(std::size_t missing) const {
        const auto required = DocsGovernanceChecker().requiredFiles();
        // Adding on the left keeps the unsigned arithmetic from wrapping: with 10 required files
        // and 3 missing, indexes 0 to 6 are written, and a missing count above the size writes
        // nothing instead of running past the end.
        for (std::size_t index = 0; index + missing < required.size(); ++index) {
            // The folder must match the name given to makeRepository in SetUp, since the path is
            // relative to the world's directory.
            world.directory.write("projects/refreshed/" + required[index],
                                  required[index].ends_with(".json") ? "{}" : "governed\n");
        }
    }

    // Declared ahead of the hub so that the hub is destroyed first, while its files and
    // environment still exist.
    HubWorld world;
    std::string project;
    std::unique_ptr<WorkbenchViewModel> hub;
};

TEST_F(WorkbenchRefreshTests, ProjectStatusCountsTheDocumentationIssues) {
    writeGovernedDocuments(3);
    hub->refreshProjectStatus();
    EXPECT_EQ(hub->state().docsIssues.size(), 3u);
    EXPECT_EQ(hub->state().statusMessage, "Docs checklist has 3 issue(s)");

    // Writes the whole list again, which adds the three files left out before; the same refresh
    // then has to clear the earlier issues, not add to them.
    writeGovernedDocuments(0);
    hub->refreshProjectStatus();
    EXPECT_TRUE(hub->state().docsIssues.empty());
    EXPECT_EQ(hub->state().statusMessage, "Governed docs present");
}

TEST_F(WorkbenchRefreshTests, ProjectCatalogCountsTheAvailableProjects) {
    const auto missing = (world.directory.path() / "projects/never-made").string();
    // The paths are pasted into the JSON unescaped, so they must not contain quotes or
    // backslashes. One names the real repository and the other a folder that was never made: both
    // are listed, but one counts as available.
    world.directory.write("home/.claude.json", R"({"projects":{")" + project + R"(":{},")" + missing + R"(":{}}})");
    hub->refreshProjectCatalog();
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(hub->state().projectCatalog.size(), 2u);
    EXPECT_EQ(hub->state().statusMessage, "Project catalog refreshed with 1 available project(s)");

    // The JSON file still names both projects; only the folder goes, so the count drops from 1 to
    // 0 because availability is checked on disk at each refresh.
    fs::remove_all(project);
    hub->refreshProjectCatalog();
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(hub->state().statusMessage, "Project catalog refreshed with 0 available project(s)");
}

TEST_F(WorkbenchRefreshTests, ProjectPolicyIsReplacedWholeAndOnlyAnErrorReachesTheStatusLine) {
    // A marker text: if it is still there after the valid policy is loaded, that refresh did not
    // touch the status line.
    hub->set<WorkbenchField::statusMessage>("before");
    world.directory.write("projects/refreshed/.tolvarine/policy.json", R"({"version": 1, "rules": []})");
    const auto previous = hub->state().projectPolicy;
    hub->refreshProjectPolicy();
    EXPECT_EQ(hub->state().statusMessage, "before");
    EXPECT_TRUE(hub->state().projectPolicy.document.has_value());
    EXPECT_NE(hub->state().projectPolicy, previous);

    // The array is never closed, so parsing fails. The document loaded a moment ago must go too,
    // leaving the error in its place.
    world.directory.write("projects/refreshed/.tolvarine/policy.json", R"({"version": 1, "rules": [)");
    hub->refreshProjectPolicy();
    ASSERT_TRUE(hub->state().projectPolicy.errorMessage.has_value());
    EXPECT_FALSE(hub->state().projectPolicy.document.has_value());
    EXPECT_EQ(hub->state().statusMessage, *hub->state().projectPolicy.errorMessage);
}

TEST_F(WorkbenchRefreshTests, TheRosterEntryOfTheSelectedProjectIsAddedOrInspectedOnlyWhenNeeded) {
    ASSERT_EQ(hub->state().orchestrationProjects.size(), 1u);
    ASSERT_TRUE(hub->state().orchestrationProjects[0].available);

    // Available: nothing to do.
    hub->ensureSelectedProjectTarget();
    EXPECT_TRUE(hub->state().projectInspectionIDs.empty());
    // With no worker running, no inspection was started, not even one that has yet to show in the
    // ID set.
    EXPECT_EQ(hub->tasks().workerCount(), 0u);

    // Selected through a link, the entry is still found under the resolved path.
    const auto link = (world.directory.path() / "link-to-refreshed").string();
    fs::create_directory_symlink(project, link);
    hub->set<WorkbenchField::selectedProjectPath>(link);
    hub->ensureSelectedProjectTarget();
    EXPECT_EQ(hub->state().orchestrationProjects.size(), 1u);
    EXPECT_TRUE(hub->state().projectInspectionIDs.empty());

    // Not available: inspected again.
    hub->update<WorkbenchField::orchestrationProjects>(
        [](std::vector<OrchestrationProject>& roster) { roster[0].available = false; });
    // The inspection's ID is visible as soon as the call returns and the entry turns available
    // once the work has settled, so the two checks stand on either side of the wait.
    hub->ensureSelectedProjectTarget();
    EXPECT_TRUE(hub->state().projectInspectionIDs.contains(hub->state().orchestrationProjects[0].id));
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_TRUE(hub->state().orchestrationProjects[0].available);

    // Gone from the roster: added again.
    hub->set<WorkbenchField::orchestrationProjects>({});
    hub->ensureSelectedProjectTarget();
    ASSERT_EQ(hub->state().orchestrationProjects.size(), 1u);
    // The selected path is still the link at this point, yet the new entry carries the
    // repository's resolved path.
    EXPECT_EQ(hub->state().orchestrationProjects[0].path, project);
    ASSERT_TRUE(HubWorld::settle(*hub));
}

// The capability refresh probes Claude Code, then Codex in the project, and reports the two together; busy
// until both ended. A missing program shows in the report, and a failed Codex probe keeps the last manifest.
TEST_F(WorkbenchRefreshTests, CapabilityRefreshProbesBothProgramsAndReportsWhatItFound) {
    struct Case {
        const char* name;
        bool claudePresent;
        bool codexPresent;
        // Compared whole when Codex is present; without Codex it is only the beginning, as the
        // failure's own text follows it.
        const char* status;
    };
    // The case without Codex comes last so that the earlier cases have already left a manifest for
    // it to keep.
    const Case cases[] = {
        {"both", true, true, "Codex and Claude Code capabilities refreshed"},
        {"without Claude Code", false, true, "Codex capabilities refreshed; Claude Code is unavailable"},
        {"without Codex", true, false, "Claude Code is available; Codex refresh failed: "},
    };
    const auto bin = world.directory.path() / "bin";
    // Both programs are read before the loop because each case deletes them and writes back the
    // ones it wants.
    const auto claude = test::readFile(bin / "claude");
    const auto codex = test::readFile(bin / "codex");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bin / "claude");
        fs::remove(bin / "codex");
        if (c.claudePresent) world.directory.writeExecutable("bin/claude", claude);
        if (c.codexPresent) world.directory.writeExecutable("bin/codex", codex);
        const auto earlier = hub->state().manifest;

        hub->pipeline().refreshCapabilities();
        // Checked before any event is processed: the busy flag and the collecting text are set
        // within the call itself.
        EXPECT_EQ(hub->state().statusMessage, "Collecting Codex and Claude Code capabilities...");
        EXPECT_TRUE(hub->state().isBusy);
        ASSERT_TRUE(test::processEventsUntil([&] { return !hub->state().isBusy; }, std::chrono::seconds(60)));
        ASSERT_TRUE(HubWorld::settle(*hub));

        const auto& state = hub->state();
        // The Claude Code manifest is filled in even when the program is missing; its absence
        // shows through isAvailable instead of an empty optional.
        ASSERT_TRUE(state.claudeCodeManifest.has_value());
        EXPECT_EQ(state.claudeCodeManifest->isAvailable(), c.claudePresent);
        if (c.codexPresent) {
            EXPECT_EQ(state.statusMessage, c.status);
            ASSERT_TRUE(state.manifest.has_value());
            EXPECT_TRUE(fs::is_directory(fs::path(project) / ".build/tolvarine-codex-schemas"));
            // The generated schemas stay out of the user's status through the repository's own exclude file.
            EXPECT_NE(
                test::readFile(fs::path(project) / ".git/info/exclude").find("\n/.build/tolvarine-codex-schemas/\n"),
                std::string::npos);
            EXPECT_EQ(test::gitOutput(project, {"status", "--porcelain"}), "");
        } else {
            EXPECT_TRUE(state.statusMessage.starts_with(c.status)) << state.statusMessage;
            // Longer than the prefix, so a reason was really appended after the colon.
            EXPECT_GT(state.statusMessage.size(), std::string_view(c.status).size());
            EXPECT_EQ(state.manifest, earlier) << "a failed probe keeps the last manifest";
        }
    }
}

// Closing the hub while the probes run stops them: nothing is left running and nothing more is reported.
TEST_F(WorkbenchRefreshTests, ACloseDuringTheCapabilityRefreshStopsItsProbes) {
    hub->pipeline().refreshCapabilities();
    hub->close();
    EXPECT_EQ(hub->tasks().workerCount(), 0u);
    // Gives anything queued before the close its chance to run; the second worker count would show
    // a probe started that way.
    test::processPendingEvents();
    EXPECT_EQ(hub->tasks().workerCount(), 0u) << "no probe starts after the close";
    EXPECT_FALSE(hub->state().manifest.has_value());
}

}  // namespace
}  // namespace tolvarine
