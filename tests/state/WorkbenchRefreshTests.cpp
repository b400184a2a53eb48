#include "HubWorld.hpp"

#include "state/WorkspaceController.hpp"
#include "workflow/DocsGovernanceChecker.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::HubWorld;
namespace fs = std::filesystem;

class WorkbenchRefreshTests : public ::testing::Test {
protected:
    void SetUp() override {
        project = world.makeRepository("refreshed");
        world.environment.currentDirectory = project;
        hub = world.bootstrap();
        ASSERT_TRUE(HubWorld::settle(*hub));
    }

    /// Writes every governed document but the last `missing` ones.
    void writeGovernedDocuments(std::size_t missing) const {
        const auto required = DocsGovernanceChecker().requiredFiles();
        for (std::size_t index = 0; index + missing < required.size(); ++index) {
            world.directory.write("projects/refreshed/" + required[index],
                                  required[index].ends_with(".json") ? "{}" : "governed\n");
        }
    }

    HubWorld world;
    std::string project;
    std::unique_ptr<WorkbenchViewModel> hub;
};

TEST_F(WorkbenchRefreshTests, ProjectStatusCountsTheDocumentationIssues) {
    writeGovernedDocuments(3);
    hub->refreshProjectStatus();
    EXPECT_EQ(hub->state().docsIssues.size(), 3u);
    EXPECT_EQ(hub->state().statusMessage, "Docs checklist has 3 issue(s)");

    writeGovernedDocuments(0);
    hub->refreshProjectStatus();
    EXPECT_TRUE(hub->state().docsIssues.empty());
    EXPECT_EQ(hub->state().statusMessage, "Governed docs present");
}

TEST_F(WorkbenchRefreshTests, ProjectCatalogCountsTheAvailableProjects) {
    const auto missing = (world.directory.path() / "projects/never-made").string();
    world.directory.write("home/.claude.json", R"({"projects":{")" + project + R"(":{},")" + missing + R"(":{}}})");
    hub->refreshProjectCatalog();
    EXPECT_EQ(hub->state().projectCatalog.size(), 2u);
    EXPECT_EQ(hub->state().statusMessage, "Project catalog refreshed with 1 available project(s)");

    fs::remove_all(project);
    hub->refreshProjectCatalog();
    EXPECT_EQ(hub->state().statusMessage, "Project catalog refreshed with 0 available project(s)");
}

TEST_F(WorkbenchRefreshTests, ProjectPolicyIsReplacedWholeAndOnlyAnErrorReachesTheStatusLine) {
    hub->set<WorkbenchField::statusMessage>("before");
    world.directory.write("projects/refreshed/.tolvarine/policy.json", R"({"version": 1, "rules": []})");
    const auto previous = hub->state().projectPolicy;
    hub->refreshProjectPolicy();
    EXPECT_EQ(hub->state().statusMessage, "before");
    EXPECT_TRUE(hub->state().projectPolicy.document.has_value());
    EXPECT_NE(hub->state().projectPolicy, previous);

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
    hub->ensureSelectedProjectTarget();
    EXPECT_TRUE(hub->state().projectInspectionIDs.contains(hub->state().orchestrationProjects[0].id));
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_TRUE(hub->state().orchestrationProjects[0].available);

    // Gone from the roster: added again.
    hub->set<WorkbenchField::orchestrationProjects>({});
    hub->ensureSelectedProjectTarget();
    ASSERT_EQ(hub->state().orchestrationProjects.size(), 1u);
    EXPECT_EQ(hub->state().orchestrationProjects[0].path, project);
    ASSERT_TRUE(HubWorld::settle(*hub));
}

}  // namespace
}  // namespace tolvarine
