// The chief agent's briefs and decision ledgers in a real database: one document per record under its id,
// the brief whole (its model prompt included), newest save first, an undecodable row failing the fetch.
#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"

#include "FixedClock.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "oversight/ChiefDecisionLedgerBuilder.hpp"
#include "oversight/ProjectChiefAgent.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Each call makes a task with a new random id, so two calls give two different briefs, though both
// are made at fixtureTime. The single evidence item must turn up in the model prompt as its title,
// a colon and its excerpt.
ProjectChiefBrief storedChiefBrief() {
    TaskRun task;
    task.id = Uuid::random();
    task.title = "Export";
    task.projectPath = "/p";
    ContextPack pack;
    pack.taskID = task.id;
    ContextEvidence item;
    item.title = "README.md";
    item.excerpt = "The excerpt the request carries";
    pack.evidence.push_back(item);
    return ProjectChiefAgent{}.brief(task, "Add CSV export", pack, {}, {}, fixtureTime);
}

// The store is declared last and so is destroyed first, before the folder that holds its file. It
// shares the clock with the test, which sets the time of the next save by advancing it.
struct OversightTables : ::testing::Test {
    TemporaryDirectory folder;
    std::filesystem::path path = folder.path() / "tolvarine.sqlite";
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(fixtureTime);
    LocalSQLiteStore store{path.string(), clock};
};

TEST_F(OversightTables, BriefsAndLedgersRoundTripNewestSaveFirst) {
    const auto first = storedChiefBrief();
    const auto second = storedChiefBrief();
    store.saveProjectChiefBrief(first);
    // Both briefs carry fixtureTime, so only the time of the save can put the second one ahead.
    clock->advance(std::chrono::seconds{1});
    store.saveBatch([&](SaveBatch& batch) { batch.saveProjectChiefBrief(second); });
    // A second store opened on the same path has to read both briefs from the file, so nothing the
    // first one holds in memory can help.
    const auto briefs = LocalSQLiteStore(path.string()).fetchProjectChiefBriefs();
    EXPECT_EQ(briefs, (std::vector{second, first}));
    EXPECT_EQ(briefs.front().modelInvocation.context,
              (std::vector<std::string>{"README.md: The excerpt the request carries"}));

    const auto ledger = ChiefDecisionLedgerBuilder{}.build(first, nullptr, nullptr, nullptr, nullptr, fixtureTime);
    auto rebuilt = ChiefDecisionLedgerBuilder{}.build(second, nullptr, nullptr, nullptr, nullptr, fixtureTime);
    store.saveChiefDecisionLedger(ledger);
    clock->advance(std::chrono::seconds{1});
    store.saveBatch([&](SaveBatch& batch) { batch.saveChiefDecisionLedger(rebuilt); });
    EXPECT_EQ(store.fetchChiefDecisionLedgers(), (std::vector{rebuilt, ledger}));
    // A save under the same id replaces the row.
    rebuilt.residualRisks = {"Docs lag"};
    store.saveChiefDecisionLedger(rebuilt);
    EXPECT_EQ(store.fetchChiefDecisionLedgers(), (std::vector{rebuilt, ledger}));
    // Counted past the store: two ids were saved three times in all, and two rows remain.
    EXPECT_EQ(RawDatabase(path).text("SELECT count(*) FROM chief_decision_ledgers;"), "2");
}

TEST_F(OversightTables, ARowThatNoLongerDecodesFailsTheWholeFetch) {
    store.saveProjectChiefBrief(storedChiefBrief());
    auto partial = json::encode(storedChiefBrief());
    // Without this one key the document is still valid JSON but no longer decodes as a brief. The
    // complete brief saved above does not come back alone: the fetch throws instead of skipping
    // the row.
    partial.erase("roveroCapabilities");
    RawDatabase(path).insertDocument("project_chief_briefs", "PARTIAL", json::dump(partial));
    EXPECT_THROW(store.fetchProjectChiefBriefs(), JsonDecodeError);
}

}  // namespace
