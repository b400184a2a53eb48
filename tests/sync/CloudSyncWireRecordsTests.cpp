/*
 * Pins the JSON that goes to and comes from the sync service, and the hash that ties a record to a
 * project folder. The outgoing envelope is checked as exact text, because the request signature
 * covers a digest of those bytes. The incoming record is checked for leniency instead: unknown
 * keys are ignored and some keys may be absent, but a key that is present must have the right
 * type. The path hash is tested against real folders and a symbolic link, as it depends on what
 * the file system resolves.
 */
#include "sync/CloudSyncRecordEnvelope.hpp"
#include "sync/CloudSyncRemoteRecord.hpp"
#include "sync/GovernedCloudSyncClient.hpp"

#include "SyncFixtures.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/Crypto.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Sets only what varies between tasks. Kind, scope, source and payload schema version keep the
// envelope's own defaults, which the exact text in the first test then pins.
CloudSyncRecordEnvelope sampleEnvelope() {
    CloudSyncRecordEnvelope envelope;
    envelope.id = "0f8e2a34-5b6c-4d7e-8f90-a1b2c3d4e5f6";
    envelope.projectPathHash = std::string(64, 'a');
    envelope.payload = GovernedCloudSyncClient::makeSnapshot(syncFixtureTask(), syncFixtureVerification(), std::nullopt,
                                                             syncFixtureRunControl());
    // Contains a slash because JSON writers may escape it as "\/"; both forms mean the same, but
    // they have different bytes and so different digests.
    envelope.payload.title = "src/sync: a/b";
    envelope.clientVersion = "v0.37.8";
    return envelope;
}

TEST(CloudSyncWireRecords, TheEnvelopeBodyIsCompactWithSortedKeysAndUnescapedSlashes) {
    EXPECT_EQ(sampleEnvelope().body(),
              R"({"clientVersion":"v0.37.8","id":"0f8e2a34-5b6c-4d7e-8f90-a1b2c3d4e5f6","kind":"task-run-snapshot",)"
              R"("payload":{"attentionCount":2,"commandEvidenceCount":2,"completedMilestones":3,"docsStatus":"ok",)"
              R"("gitStatus":"dirty","pendingApprovalCount":0,"runControlStatus":"waitingForApproval",)"
              R"("snapshotUpdatedAtMilliseconds":1700000100000,"taskState":"verification",)"
              R"("taskType":"implementation","title":"src/sync: a/b","totalMilestones":5,"versionStatus":"1.2.3"},)"
              R"("payloadSchemaVersion":1,"projectPathHash":")" +
                  std::string(64, 'a') + R"(","scope":"project","source":"tolvarine-macos"})");
    EXPECT_EQ(json::decode<CloudSyncRecordEnvelope>(json::parse(sampleEnvelope().body())), sampleEnvelope());
}

TEST(CloudSyncWireRecords, TheRemoteRecordNeedsOnlyItsSixRequiredKeys) {
    auto full = json::parse(sampleEnvelope().body());
    // Not a date at all, and still accepted: the service's times are kept as plain text and are
    // not parsed.
    full["createdAt"] = "yesterday at noon";
    full["updatedAt"] = "2026-12-12T10:00:00.123Z";
    full["unknown"] = {1, 2};
    const auto record = json::decode<CloudSyncRemoteRecord>(full);
    EXPECT_EQ(record.createdAt, "yesterday at noon");
    EXPECT_EQ(record.projectPathHash, std::string(64, 'a'));
    // Encoding a decoded record and decoding it again must lose nothing that the type holds; the
    // unknown key is already gone by then.
    EXPECT_EQ(json::decode<CloudSyncRemoteRecord>(json::encode(record)), record);

    auto minimal = full;
    for (const char* key : {"projectPathHash", "clientVersion", "createdAt", "updatedAt"}) minimal.erase(key);
    const auto decoded = json::decode<CloudSyncRemoteRecord>(minimal);
    EXPECT_FALSE(decoded.projectPathHash || decoded.clientVersion || decoded.createdAt || decoded.updatedAt);
    // Absent optional values are left out, not written as null, and the unknown key is not carried
    // along, so exactly the six required keys remain.
    EXPECT_EQ(json::encode(decoded).size(), 6U);

    for (const char* key : {"id", "scope", "kind", "payload", "payloadSchemaVersion", "source"}) {
        // A fresh copy for each key, so that one key at a time is missing and each is proved to be
        // required by itself.
        auto without = full;
        without.erase(key);
        EXPECT_THROW(json::decode<CloudSyncRemoteRecord>(without), JsonDecodeError) << key;
    }
    auto payloadWithoutKey = full;
    // The payload is as strict inside a remote record as on its own: a single missing key rejects
    // the whole record.
    payloadWithoutKey["payload"].erase("gitStatus");
    EXPECT_THROW(json::decode<CloudSyncRemoteRecord>(payloadWithoutKey), JsonDecodeError);
    auto numericTime = full;
    // Optional means that the key may be absent, not that it may have another type, so a number in
    // place of text is an error.
    numericTime["createdAt"] = 1700000000;
    EXPECT_THROW(json::decode<CloudSyncRemoteRecord>(numericTime), JsonDecodeError);
}

TEST(CloudSyncWireRecords, TheProjectPathHashIsTheSameForEveryPathToTheSameFolder) {
    const TemporaryDirectory root;
    std::filesystem::create_directories(root.path() / "project" / "sub");
    std::filesystem::create_directory_symlink(root.path() / "project", root.path() / "link");
    // Canonical, because the temporary directory may itself lie behind a symbolic link; the hash
    // is expected to be that of the fully resolved path.
    const auto real = std::filesystem::canonical(root.path() / "project").string();
    const auto expected = GovernedCloudSyncClient::projectPathHash(real);
    EXPECT_EQ(expected.size(), 64U);
    EXPECT_EQ(expected, sha256Hex(real));
    // A trailing slash, a link, a ".." step and a "." step at the end of a link. Each names the
    // same folder and must be resolved before hashing, or one project would appear under several
    // hashes.
    for (const auto& other : {real + "/", (root.path() / "link").string(), (root.path() / "project/sub/..").string(),
                              (root.path() / "link/./").string()}) {
        EXPECT_EQ(GovernedCloudSyncClient::projectPathHash(other), expected) << other;
    }
    EXPECT_NE(GovernedCloudSyncClient::projectPathHash((root.path() / "project/sub").string()), expected);
}

}  // namespace
