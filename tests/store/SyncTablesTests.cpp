// The cloud sync status rows in a real database: one document per record under its id, newest save first,
// an undecodable row failing the whole fetch.
#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"

#include "FixedClock.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "sync/SyncRecord.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Each call draws fresh random ids, so two records made here land in separate rows even when their
// status is the same.
SyncRecord storedSyncRecord(SyncStatus status) {
    return SyncRecord{
        Uuid::random(), "task snapshot",  Uuid::random(), status, "Local SQLite; optional governed Cloudflare snapshot",
        std::nullopt,   "Sync is manual."};
}

struct SyncTables : ::testing::Test {
    TemporaryDirectory folder;
    std::filesystem::path path = folder.path() / "tolvarine.sqlite";
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(fixtureTime);
    // Members are built in declaration order, so the store must come after the path and clock it
    // takes.
    LocalSQLiteStore store{path.string(), clock};
};

TEST_F(SyncTables, RecordsRoundTripNewestSaveFirst) {
    auto first = storedSyncRecord(SyncStatus::localOnly);
    const auto second = storedSyncRecord(SyncStatus::synced);
    store.saveSyncRecord(first);
    // Rows are ordered by their save time; without this step both would carry the same second and
    // the order would not come from the time.
    clock->advance(std::chrono::seconds{1});
    store.saveSyncRecord(second);
    // A second store on the same file shows that the records come from the database and not from
    // memory.
    EXPECT_EQ(LocalSQLiteStore(path.string()).fetchSyncRecords(), (std::vector{second, first}));

    clock->advance(std::chrono::seconds{1});
    first.status = SyncStatus::blocked;
    first.lastAttemptAt = fixtureTime + std::chrono::seconds{2};
    // The batch save must replace the row under the same id; its later save time then moves
    // `first` ahead of `second`.
    store.saveBatch([&](SaveBatch& batch) { batch.saveSyncRecord(first); });
    EXPECT_EQ(store.fetchSyncRecords(), (std::vector{first, second}));
    EXPECT_EQ(RawDatabase(path).text("SELECT id FROM sync_records ORDER BY updated_at DESC LIMIT 1;"), first.id.text());
}

TEST_F(SyncTables, ARowThatNoLongerDecodesFailsTheWholeFetch) {
    store.saveSyncRecord(storedSyncRecord(SyncStatus::queued));
    auto misspelt = json::encode(storedSyncRecord(SyncStatus::queued));
    // Only the letter case differs from a valid status, so the decoder must match names exactly.
    misspelt["status"] = "Queued";
    RawDatabase(path).insertDocument("sync_records", "MISSPELT", json::dump(misspelt));
    EXPECT_THROW(store.fetchSyncRecords(), JsonDecodeError);
}

}  // namespace
