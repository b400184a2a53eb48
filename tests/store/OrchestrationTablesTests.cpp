// The records of cross-project orchestration in a real database: roster entries and plans, one document
// per record under its upper-case id, replaced by a later save of the same id, entries removed on
// request, and a row that no longer decodes failing its whole fetch.
#include "store/LocalSQLiteStore.hpp"

#include "FixedClock.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "orchestration/CrossProjectOrchestrationPlan.hpp"
#include "orchestration/OrchestrationProject.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Fills the optional lists as well, so a round trip covers them; tests reset them to cover the
// absent case.
OrchestrationProject rosterEntry(std::string path) {
    OrchestrationProject project;
    project.id = Uuid::random();
    // Takes the last path segment: "/home/dev/projects/api" gives "api". Without a slash, rfind
    // returns npos, adding 1 wraps to 0, and the whole path is used. It must run before path is
    // moved from on the next line.
    project.displayName = path.substr(path.rfind('/') + 1);
    project.path = std::move(path);
    project.version = "1.4.0";
    project.gitStatus = "## main";
    project.baselineRevision = std::string(40, 'b');
    project.docsIssueCount = 2;
    project.available = true;
    project.message = "Git project ready; 2 documentation issue(s).";
    // A random id that matches no saved entry, so storing an entry must not depend on its
    // dependencies being in the table.
    project.dependencyProjectIDs = std::vector<Uuid>{Uuid::random()};
    // One gate carries an argument and the other has none, so both forms go through the encoding.
    project.completionGates = std::vector<CrossProjectCompletionGate>{
        {Uuid::random(), CrossProjectCompletionGateKind::requiredArtifact, "dist/app.zip"},
        {Uuid::random(), CrossProjectCompletionGateKind::npmTest, std::nullopt}};
    project.createdAt = fixtureTime;
    project.updatedAt = fixtureTime;
    return project;
}

// Builds a plan in which the second project depends on the first: the first has completed in wave
// 1, the second is queued for wave 2. Ids are random, so two calls give two separate rows.
CrossProjectOrchestrationPlan orchestrationPlan() {
    const auto first = Uuid::random();
    const auto second = Uuid::random();
    const CrossProjectCompletionGate gate{Uuid::random(), CrossProjectCompletionGateKind::npmTest, std::nullopt};
    // Starts with neither gate results nor attempts; the passed attempt is recorded right after.
    CrossProjectProjectRun done{first,
                                {},
                                1,
                                Uuid::random(),
                                CrossProjectProjectRunStatus::completed,
                                "Completed.",
                                std::vector{gate},
                                std::nullopt,
                                std::nullopt};
    // The result takes its id and kind from the gate above, so it refers to a gate this run really
    // has.
    done.recordAttempt({Uuid::random(),
                        CrossProjectGateAttemptTrigger::initial,
                        {CrossProjectGateResult::make(gate.id, gate.kind, CrossProjectGateResultStatus::passed,
                                                      "npm test", 0, "Verification command passed.", fixtureTime)},
                        fixtureTime});
    // Its gate, result and attempt lists are present but empty. An empty list and an absent one
    // compare as different, so the round trip must keep them apart.
    const CrossProjectProjectRun waiting{second,
                                         {first},
                                         2,
                                         std::nullopt,
                                         CrossProjectProjectRunStatus::queued,
                                         "Ready after 1 dependency project(s).",
                                         std::vector<CrossProjectCompletionGate>{},
                                         std::vector<CrossProjectGateResult>{},
                                         std::vector<CrossProjectGateAttempt>{}};
    // Dereferencing done.sessionID is valid because that run was built with a session id; the
    // waiting run has none.
    return CrossProjectOrchestrationPlan{Uuid::random(),
                                         Uuid::random(),
                                         "Ship the shared login",
                                         {first, second},
                                         {*done.sessionID},
                                         2,
                                         CrossProjectPlanStatus::running,
                                         std::vector<CrossProjectExecutionWave>{{1, {first}}, {2, {second}}},
                                         std::vector{done, waiting},
                                         std::vector<std::string>{},
                                         std::string(64, 'f'),
                                         fixtureTime,
                                         fixtureTime};
}

// The clock is shared with the store, so advancing it in a test changes the time the store sees.
// It is declared before store, which takes it on construction; path likewise needs folder first.
struct OrchestrationTables : ::testing::Test {
    TemporaryDirectory folder;
    std::filesystem::path path = folder.path() / "tolvarine.sqlite";
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(fixtureTime);
    LocalSQLiteStore store{path.string(), clock};
};

TEST_F(OrchestrationTables, RosterEntriesRoundTripAreReplacedByIdAndCanBeRemoved) {
    auto api = rosterEntry("/home/dev/projects/api");
    auto web = rosterEntry("/home/dev/projects/web");
    // With both lists reset, this entry covers absent optionals while the other one covers filled
    // ones.
    web.dependencyProjectIDs.reset();
    web.completionGates.reset();
    store.saveOrchestrationProject(api);
    // The entries carry the same createdAt and updatedAt, so only the store's clock can tell the
    // saves apart. This step makes web the later one, and fetches list the latest save first.
    clock->advance(std::chrono::seconds{1});
    store.saveOrchestrationProject(web);

    // A second store on the same file shows that the entries come from disk, not from anything the
    // first store holds in memory.
    LocalSQLiteStore reopened(path.string(), clock);
    EXPECT_EQ(reopened.fetchOrchestrationProjects(), (std::vector{web, api}));
    EXPECT_EQ(
        RawDatabase(path).integer("SELECT COUNT(*) FROM orchestration_projects WHERE id = '" + api.id.text() + "';"),
        1);

    // Saves now fall at 0 s for api, 1 s for web and 2 s for api again, so the expected order
    // flips to api, web.
    clock->advance(std::chrono::seconds{1});
    api.available = false;
    api.message = "Project directory is not available.";
    store.saveOrchestrationProject(api);
    EXPECT_EQ(store.fetchOrchestrationProjects(), (std::vector{api, web}));

    store.deleteOrchestrationProject(web.id);
    // An id that was never stored must be ignored, leaving the remaining entry in place.
    store.deleteOrchestrationProject(Uuid::random());
    EXPECT_EQ(store.fetchOrchestrationProjects(), std::vector{api});
}

TEST_F(OrchestrationTables, ARosterRowThatNoLongerDecodesFailsTheWholeFetch) {
    store.saveOrchestrationProject(rosterEntry("/home/dev/projects/api"));
    // Starts from a valid entry and alters only the gate kind, so nothing else can be the cause of
    // the decoding failure.
    auto unknownGate = json::encode(rosterEntry("/home/dev/projects/web"));
    unknownGate["completionGates"][0]["kind"] = "cargoTest";
    RawDatabase(path).insertDocument("orchestration_projects", "UNKNOWN", json::dump(unknownGate));
    // A readable row sits beside the bad one, yet the fetch throws: callers never get a partial
    // list that silently lacks an entry.
    EXPECT_THROW(store.fetchOrchestrationProjects(), JsonDecodeError);
}

TEST_F(OrchestrationTables, PlansRoundTripAndALaterSaveReplacesTheirRow) {
    auto plan = orchestrationPlan();
    // Loses its optional parts below, so one plan is stored with them filled and one with them
    // absent.
    auto bare = orchestrationPlan();
    bare.executionWaves.reset();
    bare.projectRuns.reset();
    bare.planningIssues.reset();
    bare.taskPromptFingerprint.reset();
    store.saveCrossProjectOrchestrationPlan(plan);
    clock->advance(std::chrono::seconds{1});
    store.saveCrossProjectOrchestrationPlan(bare);
    EXPECT_EQ(LocalSQLiteStore(path.string(), clock).fetchCrossProjectOrchestrationPlans(), (std::vector{bare, plan}));

    clock->advance(std::chrono::seconds{1});
    // Alters the plan's status and that of its second run, the queued one, to show that a later
    // save also replaces nested values. Saved last, the plan moves ahead of the bare one.
    plan.status = CrossProjectPlanStatus::needsAttention;
    (*plan.projectRuns)[1].status = CrossProjectProjectRunStatus::blocked;
    store.saveCrossProjectOrchestrationPlan(plan);
    EXPECT_EQ(store.fetchCrossProjectOrchestrationPlans(), (std::vector{plan, bare}));
    // Three saves but two ids, so two rows: the repeated save replaced its row.
    EXPECT_EQ(RawDatabase(path).integer("SELECT COUNT(*) FROM cross_project_orchestration_plans;"), 2);

    // A third plan, valid except for the status of its first run. The two good plans already
    // stored do not keep the fetch from throwing.
    auto unknownStatus = json::encode(orchestrationPlan());
    unknownStatus["projectRuns"][0]["status"] = "paused";
    RawDatabase(path).insertDocument("cross_project_orchestration_plans", "UNKNOWN", json::dump(unknownStatus));
    EXPECT_THROW(store.fetchCrossProjectOrchestrationPlans(), JsonDecodeError);
}

}  // namespace
