// The records of cross-project orchestration in a real database: one document per record under its
// upper-case id, replaced by a later save of the same id, removed on request, and a row that no longer
// decodes failing its whole fetch.
#include "store/LocalSQLiteStore.hpp"

#include "FixedClock.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "orchestration/OrchestrationProject.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

OrchestrationProject rosterEntry(std::string path) {
    OrchestrationProject project;
    project.id = Uuid::random();
    project.displayName = path.substr(path.rfind('/') + 1);
    project.path = std::move(path);
    project.version = "1.4.0";
    project.gitStatus = "## main";
    project.baselineRevision = std::string(40, 'b');
    project.docsIssueCount = 2;
    project.available = true;
    project.message = "Git project ready; 2 documentation issue(s).";
    project.dependencyProjectIDs = std::vector<Uuid>{Uuid::random()};
    project.completionGates = std::vector<CrossProjectCompletionGate>{
        {Uuid::random(), CrossProjectCompletionGateKind::requiredArtifact, "dist/app.zip"},
        {Uuid::random(), CrossProjectCompletionGateKind::npmTest, std::nullopt}};
    project.createdAt = fixtureTime;
    project.updatedAt = fixtureTime;
    return project;
}

struct OrchestrationTables : ::testing::Test {
    TemporaryDirectory folder;
    std::filesystem::path path = folder.path() / "tolvarine.sqlite";
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(fixtureTime);
    LocalSQLiteStore store{path.string(), clock};
};

TEST_F(OrchestrationTables, RosterEntriesRoundTripAreReplacedByIdAndCanBeRemoved) {
    auto api = rosterEntry("/home/dev/projects/api");
    auto web = rosterEntry("/home/dev/projects/web");
    web.dependencyProjectIDs.reset();
    web.completionGates.reset();
    store.saveOrchestrationProject(api);
    clock->advance(std::chrono::seconds{1});
    store.saveOrchestrationProject(web);

    LocalSQLiteStore reopened(path.string(), clock);
    EXPECT_EQ(reopened.fetchOrchestrationProjects(), (std::vector{web, api}));
    EXPECT_EQ(
        RawDatabase(path).integer("SELECT COUNT(*) FROM orchestration_projects WHERE id = '" + api.id.text() + "';"),
        1);

    clock->advance(std::chrono::seconds{1});
    api.available = false;
    api.message = "Project directory is not available.";
    store.saveOrchestrationProject(api);
    EXPECT_EQ(store.fetchOrchestrationProjects(), (std::vector{api, web}));

    store.deleteOrchestrationProject(web.id);
    store.deleteOrchestrationProject(Uuid::random());
    EXPECT_EQ(store.fetchOrchestrationProjects(), std::vector{api});
}

TEST_F(OrchestrationTables, ARosterRowThatNoLongerDecodesFailsTheWholeFetch) {
    store.saveOrchestrationProject(rosterEntry("/home/dev/projects/api"));
    auto unknownGate = json::encode(rosterEntry("/home/dev/projects/web"));
    unknownGate["completionGates"][0]["kind"] = "cargoTest";
    RawDatabase(path).insertDocument("orchestration_projects", "UNKNOWN", json::dump(unknownGate));
    EXPECT_THROW(store.fetchOrchestrationProjects(), JsonDecodeError);
}

}  // namespace
