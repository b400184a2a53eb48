#include "sync/SyncRecord.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvarine;

namespace {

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
    EXPECT_EQ(json::dump(encoded),
              R"({"id":"11111111-2222-4333-8444-555555555555","entityType":"task snapshot",)"
              R"("entityID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","status":"blocked",)"
              R"("destination":"https://sync.example/base","notes":"Remote task state is newer."})");
    EXPECT_EQ(json::decode<SyncRecord>(encoded), record);

    auto withNull = encoded;
    withNull["lastAttemptAt"] = nullptr;
    EXPECT_EQ(json::decode<SyncRecord>(withNull), record);

    auto attempted = record;
    attempted.lastAttemptAt = *parseIso8601("2026-12-12T10:00:00Z");
    EXPECT_EQ(json::encode(attempted)["lastAttemptAt"], "2026-12-12T10:00:00Z");
    EXPECT_EQ(json::decode<SyncRecord>(json::encode(attempted)), attempted);
}

TEST(SyncRecord, AStatusOfNoKnownNameOrAMissingKeyFailsTheWholeRecord) {
    for (const char* status : {"Synced", "sync", "", "LOCALONLY"}) {
        auto encoded = json::encode(sampleSyncRecord());
        encoded["status"] = status;
        EXPECT_THROW(json::decode<SyncRecord>(encoded), JsonDecodeError) << status;
    }
    for (const char* key : {"id", "entityType", "entityID", "status", "destination", "notes"}) {
        auto encoded = json::encode(sampleSyncRecord());
        encoded.erase(key);
        EXPECT_THROW(json::decode<SyncRecord>(encoded), JsonDecodeError) << key;
    }
    auto malformed = json::encode(sampleSyncRecord());
    malformed["entityID"] = "not-a-uuid";
    EXPECT_THROW(json::decode<SyncRecord>(malformed), JsonDecodeError);
}

}  // namespace
