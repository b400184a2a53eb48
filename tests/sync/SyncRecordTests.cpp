/*
 * Checks the stored form of a sync record and the rules by which a task's record is created and
 * updated. The first tests send a sample record through json::encode and json::decode, then damage
 * the encoded object to see that decoding throws. The later ones build the starting record for a
 * task and apply updateSyncRecord to a vector in place. Both halves meet in the attempt time,
 * which must come back from JSON equal to the one held in memory.
 */
#include "sync/SyncRecord.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace tolvarine;

namespace {

// The ids are fixed so the encoded text can be compared literally. lastAttemptAt stays unset,
// which the first test relies on.
SyncRecord sampleSyncRecord() {
    SyncRecord record;
    record.id = *Uuid::parse("11111111-2222-4333-8444-555555555555");
    record.entityType = "task snapshot";
    record.entityID = *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    record.status = SyncStatus::blocked;
    record.destination = "https://sync.example/base";
    record.notes = "Remote task state is newer.";
    return record;
}

TEST(SyncRecord, WithoutAnAttemptTimeTheKeyIsLeftOutAndNullReadsAsAbsent) {
    const auto record = sampleSyncRecord();
    const auto encoded = json::encode(record);
    EXPECT_FALSE(encoded.contains("lastAttemptAt"));
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(json::dump(encoded),
              R"({"id":"11111111-2222-4333-8444-555555555555","entityType":"task snapshot",)"
              R"("entityID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","status":"blocked",)"
              R"("destination":"https://sync.example/base","notes":"Remote task state is newer."})");
    EXPECT_EQ(json::decode<SyncRecord>(encoded), record);

    // A null must decode to the same record as a key that is not there.
    auto withNull = encoded;
    withNull["lastAttemptAt"] = nullptr;
    EXPECT_EQ(json::decode<SyncRecord>(withNull), record);

    auto attempted = record;
    attempted.lastAttemptAt = *parseIso8601("2026-12-12T10:00:00Z");
    EXPECT_EQ(json::encode(attempted)["lastAttemptAt"], "2026-12-12T10:00:00Z");
    EXPECT_EQ(json::decode<SyncRecord>(json::encode(attempted)), attempted);
}

TEST(SyncRecord, AStatusOfNoKnownNameOrAMissingKeyFailsTheWholeRecord) {
    // Spelling and case must match; decoding throws rather than falling back to some default
    // status.
    for (const char* status : {"Synced", "sync", "", "LOCALONLY"}) {
        auto encoded = json::encode(sampleSyncRecord());
        encoded["status"] = status;
        EXPECT_THROW(json::decode<SyncRecord>(encoded), JsonDecodeError) << status;
    }
    // lastAttemptAt is not in this list because a record may lack it. Each round encodes afresh,
    // so exactly one key is missing at a time.
    for (const char* key : {"id", "entityType", "entityID", "status", "destination", "notes"}) {
        auto encoded = json::encode(sampleSyncRecord());
        encoded.erase(key);
        EXPECT_THROW(json::decode<SyncRecord>(encoded), JsonDecodeError) << key;
    }
    auto malformed = json::encode(sampleSyncRecord());
    malformed["entityID"] = "not-a-uuid";
    EXPECT_THROW(json::decode<SyncRecord>(malformed), JsonDecodeError);
}

TEST(SyncRecord, TheInitialRecordIsLocalOnlyForTheTask) {
    const auto taskID = Uuid::random();
    const auto record = SyncRecord::initial(taskID);
    EXPECT_EQ(record.entityType, "task snapshot");
    EXPECT_EQ(record.entityID, taskID);
    EXPECT_EQ(record.status, SyncStatus::localOnly);
    EXPECT_EQ(record.destination, "Local SQLite; optional governed Cloudflare snapshot");
    EXPECT_FALSE(record.lastAttemptAt);
    EXPECT_EQ(record.notes, "Local-first state is the source of truth for v0.37.8; sync is manual.");
    // Each call draws a new record id, even for the same task; entityID is what ties the record to
    // it.
    EXPECT_NE(SyncRecord::initial(taskID).id, record.id);
}

TEST(SyncRecord, AnAttemptUpdatesTheTasksFirstRecordOrInsertsOneAtTheFront) {
    const auto taskID = Uuid::random();
    auto other = sampleSyncRecord();
    std::vector<SyncRecord> records{other};
    // The 640 milliseconds are there to be dropped: 10:00:00.640 must be held as 10:00:00.
    const auto attempted = *parseIso8601("2026-12-12T10:00:00Z") + std::chrono::milliseconds{640};

    // The only record belongs to another entity, so nothing matches and a new one goes in at index
    // 0, pushing the other to index 1.
    updateSyncRecord(records, taskID, SyncStatus::queued, "https://sync.example", attempted, "Pull-before-push.");
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[1], other);
    // A copy, since the vector is changed and may reallocate below.
    const auto inserted = records[0];
    EXPECT_EQ(inserted.entityID, taskID);
    EXPECT_EQ(inserted.entityType, "task snapshot");
    EXPECT_EQ(inserted.status, SyncStatus::queued);
    // Held as it is stored, so a record read back equals the one in memory.
    EXPECT_EQ(inserted.lastAttemptAt, *parseIso8601("2026-12-12T10:00:00Z"));
    EXPECT_EQ(json::decode<SyncRecord>(json::encode(inserted)), inserted);

    // Makes two records for one task, neither with the usual entityType. The size staying at 3
    // shows that the match does not depend on the type.
    records[0].entityType = "older kind";
    records.push_back(records[0]);
    records.back().id = Uuid::random();
    updateSyncRecord(records, taskID, SyncStatus::blocked, "https://sync.example", attempted, "Remote is newer.");
    ASSERT_EQ(records.size(), 3U);
    // The first match keeps its id while its type, status and notes are rewritten; the duplicate
    // at index 2 stays queued.
    EXPECT_EQ(records[0].id, inserted.id);
    EXPECT_EQ(records[0].entityType, "task snapshot");
    EXPECT_EQ(records[0].status, SyncStatus::blocked);
    EXPECT_EQ(records[0].notes, "Remote is newer.");
    EXPECT_EQ(records[2].status, SyncStatus::queued);
}

}  // namespace
