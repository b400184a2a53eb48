/*
 * Drives whole syncs through the real transport against a loopback service and checks both the
 * result and the requests that were received. A sync looks the record up with a GET and follows
 * with a PUT only if there is no remote copy or the copy is this record and neither newer nor
 * different at the same time. Each test first sets the answers on the fixture, then syncs, then
 * reads the recorded requests, which pile up for the life of the server. The other tests cover the
 * signed upload, the single clock reading, refusals before anything is sent, and an unreachable
 * service.
 */
#include "sync/GovernedCloudSyncClient.hpp"

#include "LoopbackHTTPServer.hpp"
#include "SyncFixtures.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/Crypto.hpp"
#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/EnvironmentSecretResolver.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// A distinctive text, so that searching the sent headers and bodies for it is a meaningful check
// that it does not leak.
const std::string syncSecret = "project-secret";
// Must equal the record ID that the client derives for the fixture task; the results, the request
// paths and the expected envelope all rely on it.
const std::string syncRecordID = "0f8e2a34-5b6c-4d7e-8f90-a1b2c3d4e5f6";

/// A loopback record service and a client pointed at it, with a project folder of its own.
class SyncClientAgainstLoopback : public ::testing::Test {
public:
    using Answer = std::function<CannedHTTPResponse()>;

    // Replaces both answers. Leaving out the PUT answer clears the one from an earlier call, and a
    // PUT that arrives all the same is answered with 599.
    void answer(Answer get, Answer put = nullptr) {
        m_get = std::move(get);
        m_put = std::move(put);
    }

    // The base URL ends in a slash on purpose: the requests must still arrive under "/base/api"
    // with a single slash. The clock stands still at 1,700,000,500 and three quarters of a second,
    // so both the result and the headers must show the cut to the whole second.
    GovernedCloudSyncClient client(SecretReference reference = SecretReference::environment("SYNC_SECRET")) const {
        return GovernedCloudSyncClient(
            CloudSyncConfiguration{server.url("/base/"), "proj-1", std::move(reference)}, "v9.9.9",
            std::make_shared<EnvironmentSecretResolver>(
                std::map<std::string, std::string>{{"SYNC_SECRET", syncSecret}}),
            std::make_shared<CurlCloudSyncTransport>(), [] { return syncFixtureDate(1'700'000'500, 750'000); });
    }

    // The project folder belongs to the fixture and is different for each test, so its hash is
    // worked out afresh in localEnvelope and not written down.
    CloudSyncResult sync(const GovernedCloudSyncClient& syncClient) const {
        return syncClient.syncTask(syncFixtureTask(), project.string(), syncFixtureVerification(), std::nullopt,
                                   syncFixtureRunControl());
    }
    CloudSyncResult sync() const { return sync(client()); }

    /// The envelope the client sends for the fixture task.
    CloudSyncRecordEnvelope localEnvelope() const {
        // Built apart from syncTask, to serve as the expected value. The client version and the
        // project folder must stay the same as in client and sync, or the comparison with the
        // received body fails.
        CloudSyncRecordEnvelope envelope;
        envelope.id = syncRecordID;
        envelope.projectPathHash = GovernedCloudSyncClient::projectPathHash(project.string());
        envelope.payload = GovernedCloudSyncClient::makeSnapshot(syncFixtureTask(), syncFixtureVerification(),
                                                                 std::nullopt, syncFixtureRunControl());
        envelope.clientVersion = "v9.9.9";
        return envelope;
    }

    /// The service's copy: the local envelope with `change` applied to its JSON.
    Json remoteRecord(const std::function<void(Json&)>& change = nullptr) const {
        // Parsed afresh for each call, so a change made for one row does not carry over to the
        // next.
        auto record = json::parse(localEnvelope().body());
        if (change) change(record);
        return record;
    }

    static Answer respond(int status, std::string body) {
        // Status and body are captured by value because the answer is given later, when the server
        // receives a request and the arguments are long gone.
        return [status, body] { return syncAnswer(status, body); };
    }
    static Answer respondRecord(int status, const Json& record) {
        // The service wraps a record in an object under the key "record"; a bare record would not
        // be a valid answer.
        return respond(status, json::dump(Json{{"record", record}}));
    }

    std::vector<RecordedHTTPRequest> requests() const { return server.requests(); }

    TemporaryDirectory project;
    Answer m_get;
    Answer m_put;
    // Declared last so that it is created after the two answers and destroyed before them; its
    // handler reads both through this.
    LoopbackHTTPServer server{[this](const RecordedHTTPRequest& request) {
        // Whatever is not a GET takes the PUT answer. The answer is looked up for each request, so
        // a test can change it between syncs while the server keeps running.
        const auto& next = request.method == "GET" ? m_get : m_put;
        return next ? next() : syncAnswer(599);
    }};
};

// One row of the outcome table: how the service is set up, and what the sync must then report and
// send. The setup is a function and not a ready answer because it needs the fixture, whose project
// folder is not known until the test runs.
struct SyncOutcomeRow {
    const char* situation;
    std::function<void(SyncClientAgainstLoopback&)> arrange;
    CloudSyncDisposition disposition;
    std::string message;
    /// GET, then PUT: what the service received.
    std::vector<std::string> methods;
    // Set for conflicts and successful syncs, where the result hands over the record that the
    // service returned; the blocked rows leave it out.
    bool carriesRemoteRecord = false;
};

// Takes the record by value and returns the changed copy, so it can be used directly inside the
// call that sets an answer.
Json withPayload(Json record, const char* key, Json value) {
    record["payload"][key] = std::move(value);
    return record;
}

// The rows fall into three groups. A GET that fails or cannot be understood blocks the sync. A GET
// with a readable record is compared by identity, time and payload, and either stops as a conflict
// or leads to a PUT. After a 404 the PUT decides, and there only 200 or 201 with a matching record
// counts as synced.
TEST_F(SyncClientAgainstLoopback, EveryOutcomeOfTheConflictRules) {
    using D = CloudSyncDisposition;
    // Must equal the time of the fixture's snapshot, because the rows one millisecond newer and
    // older are worked out from it.
    const std::int64_t localTime = 1'700'000'100'000;
    // One byte over the cap: 1,048,576 + 1 = 1,048,577 bytes. The messages below name the limit
    // itself, not this size.
    const std::string largeBody(GovernedCloudSyncClient::maximumResponseBytes + 1, ' ');
    // In the rows with an error status, a text under "error" is added to the message as it stands:
    // " boom " keeps its spaces and gives "500:  boom .", and an empty text still adds the colon.
    // An error that is not a text, such as 5, is left out, and the message ends after the status.
    const std::vector<SyncOutcomeRow> rows = {
        {"GET 200 with a null record",
         [](auto& t) { t.answer(respond(200, R"({"record":null})")); },
         D::blocked,
         GovernedCloudSyncClient::invalidLookupMessage,
         {"GET"}},
        {"GET 200 with an empty object",
         [](auto& t) { t.answer(respond(200, "{}")); },
         D::blocked,
         GovernedCloudSyncClient::invalidLookupMessage,
         {"GET"}},
        {"GET 200 that is not JSON",
         [](auto& t) { t.answer(respond(200, "<html>")); },
         D::blocked,
         GovernedCloudSyncClient::invalidLookupMessage,
         {"GET"}},
        {"GET 200 whose payload lacks a key",
         [](auto& t) { t.answer(respondRecord(200, t.remoteRecord([](Json& r) { r["payload"].erase("title"); }))); },
         D::blocked,
         GovernedCloudSyncClient::invalidLookupMessage,
         {"GET"}},
        {"GET 200 without a project hash",
         [](auto& t) { t.answer(respondRecord(200, t.remoteRecord([](Json& r) { r.erase("projectPathHash"); }))); },
         D::conflict,
         GovernedCloudSyncClient::identityConflictMessage,
         {"GET"},
         true},
        {"GET 200 of another project",
         [](auto& t) {
             // A hash of the right length but for another folder. The sync stops before the PUT,
             // so one project's record does not overwrite another's.
             t.answer(respondRecord(200, t.remoteRecord([](Json& r) { r["projectPathHash"] = std::string(64, 'b'); })));
         },
         D::conflict,
         GovernedCloudSyncClient::identityConflictMessage,
         {"GET"},
         true},
        {"GET 200 whose scope differs in case",
         [](auto& t) { t.answer(respondRecord(200, t.remoteRecord([](Json& r) { r["scope"] = "Project"; }))); },
         D::conflict,
         GovernedCloudSyncClient::identityConflictMessage,
         {"GET"},
         true},
        {"GET 200 of another record id",
         [](auto& t) {
             // A well-formed ID in lower case, so the row fails because the ID is a different one
             // and not because of its form.
             t.answer(respondRecord(200, t.remoteRecord([](Json& r) { r["id"] = lowercased(Uuid::random().text()); })));
         },
         D::conflict,
         GovernedCloudSyncClient::identityConflictMessage,
         {"GET"},
         true},
        {"GET 200 one millisecond newer",
         [&](auto& t) {
             // The remote time is 1,700,000,100,001 against 1,700,000,100,000 here. One
             // millisecond is enough to count as newer, and nothing is uploaded.
             t.answer(
                 respondRecord(200, withPayload(t.remoteRecord(), "snapshotUpdatedAtMilliseconds", localTime + 1)));
         },
         D::conflict,
         GovernedCloudSyncClient::remoteNewerMessage,
         {"GET"},
         true},
        {"GET 200 at the same time with another title",
         [](auto& t) { t.answer(respondRecord(200, withPayload(t.remoteRecord(), "title", "Someone else's"))); },
         D::conflict,
         GovernedCloudSyncClient::divergedMessage,
         {"GET"},
         true},
        {"GET 200 identical, PUT 200",
         [](auto& t) { t.answer(respondRecord(200, t.remoteRecord()), respondRecord(200, t.remoteRecord())); },
         D::synced,
         GovernedCloudSyncClient::syncedMessage,
         {"GET", "PUT"},
         true},
        {"GET 200 identical but for source, version and schema, PUT 201",
         [](auto& t) {
             // These three fields belong neither to the record's identity nor to the payload, so a
             // copy written by another source or version does not stand in the way of an upload.
             const auto other = t.remoteRecord([](Json& r) {
                 r["source"] = "elsewhere";
                 r["clientVersion"] = "v0";
                 r["payloadSchemaVersion"] = 2;
             });
             t.answer(respondRecord(200, other), respondRecord(201, t.remoteRecord()));
         },
         D::synced,
         GovernedCloudSyncClient::syncedMessage,
         {"GET", "PUT"},
         true},
        {"GET 200 one millisecond older, PUT 201",
         [&](auto& t) {
             // An older copy may differ in its payload, as it does here by its time; it is
             // replaced, whereas different content at the same time is a conflict.
             t.answer(respondRecord(200, withPayload(t.remoteRecord(), "snapshotUpdatedAtMilliseconds", localTime - 1)),
                      respondRecord(201, t.remoteRecord()));
         },
         D::synced,
         GovernedCloudSyncClient::syncedMessage,
         {"GET", "PUT"},
         true},
        {"GET 302",
         [](auto& t) { t.answer(respond(302, "")); },
         D::blocked,
         "Cloud sync blocked by remote status 302.",
         {"GET"}},
        {"GET 204",
         [](auto& t) { t.answer(respond(204, "")); },
         D::blocked,
         "Cloud sync blocked by remote status 204.",
         {"GET"}},
        {"GET 500 with an error text",
         [](auto& t) { t.answer(respond(500, R"({"error":" boom "})")); },
         D::blocked,
         "Cloud sync blocked by remote status 500:  boom .",
         {"GET"}},
        {"GET 403 with an empty error text",
         [](auto& t) { t.answer(respond(403, R"({"error":""})")); },
         D::blocked,
         "Cloud sync blocked by remote status 403: .",
         {"GET"}},
        {"GET 403 with a numeric error",
         [](auto& t) { t.answer(respond(403, R"({"error":5})")); },
         D::blocked,
         "Cloud sync blocked by remote status 403.",
         {"GET"}},
        {"GET that is not HTTP",
         [](auto& t) {
             // The raw bytes stand in for a proper reply and have no HTTP status line, so there is
             // no status to report and the request counts as failed.
             t.answer([] {
                 auto garbage = syncAnswer(200);
                 garbage.raw = "garbage\r\n\r\n";
                 return garbage;
             });
         },
         D::blocked,
         "Cloud sync request failed: Cloud sync returned a non-HTTP response.",
         {"GET"}},
        {"GET 200 over the size cap",
         [&](auto& t) { t.answer(respond(200, largeBody)); },
         D::blocked,
         "Cloud sync request failed: The response exceeded the limit of 1048576 bytes.",
         {"GET"}},
        {"GET 404, PUT 201 with another payload",
         [](auto& t) {
             // The record that comes back has the right identity but another title. It still
             // counts as synced: the payload in the PUT's answer is not compared with the one that
             // was sent.
             t.answer(respond(404, ""), respondRecord(201, withPayload(t.remoteRecord(), "title", "Changed")));
         },
         D::synced,
         GovernedCloudSyncClient::syncedMessage,
         {"GET", "PUT"},
         true},
        {"GET 404, PUT 202",
         [](auto& t) { t.answer(respond(404, ""), respond(202, "")); },
         D::blocked,
         "Cloud sync blocked by remote status 202.",
         {"GET", "PUT"}},
        {"GET 404, PUT 409 with an empty body",
         [](auto& t) { t.answer(respond(404, ""), respond(409, "")); },
         D::blocked,
         "Cloud sync blocked by remote status 409.",
         {"GET", "PUT"}},
        {"GET 404, PUT 200 with only an error",
         [](auto& t) { t.answer(respond(404, ""), respond(200, R"({"error":"stored elsewhere"})")); },
         D::blocked,
         GovernedCloudSyncClient::invalidUploadMessage,
         {"GET", "PUT"}},
        {"GET 404, PUT 200 of another record",
         [](auto& t) {
             // Here the kind differs, which is part of the identity, so the 200 is not taken as
             // proof that this record was stored.
             t.answer(respond(404, ""), respondRecord(200, t.remoteRecord([](Json& r) { r["kind"] = "other"; })));
         },
         D::blocked,
         GovernedCloudSyncClient::mismatchedUploadMessage,
         {"GET", "PUT"}},
        {"GET 404, PUT 200 over the size cap",
         [&](auto& t) { t.answer(respond(404, ""), respond(200, largeBody)); },
         D::blocked,
         "Cloud sync request failed: The response exceeded the limit of 1048576 bytes.",
         {"GET", "PUT"}},
    };

    // Number of requests received before the current row. The server keeps the requests of all
    // rows, so a row's own begin at this index.
    std::size_t seen = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        // Sets both answers anew; for a row without a PUT answer, the one from the row before is
        // cleared and cannot make a wrong upload look right.
        row.arrange(*this);
        const auto result = sync();
        EXPECT_EQ(result.disposition, row.disposition);
        EXPECT_EQ(result.message, row.message);
        // The record ID is reported for every outcome, blocked ones included.
        EXPECT_EQ(result.recordID, syncRecordID);
        // The clock's fraction of a second is gone, so the time in the result agrees with the
        // timestamp header checked below.
        EXPECT_EQ(result.attemptedAt, syncFixtureDate(1'700'000'500));
        EXPECT_EQ(result.remoteRecord.has_value(), row.carriesRemoteRecord);

        const auto all = requests();
        // Fatal on a mismatch, because the loop below indexes into the list. It also catches an
        // upload that a row does not expect: after a conflict as the first row, for example, the
        // size must be 1 and not 2.
        ASSERT_EQ(all.size(), seen + row.methods.size());
        for (std::size_t index = 0; index < row.methods.size(); ++index) {
            const auto& request = all[seen + index];
            EXPECT_EQ(request.method, row.methods[index]);
            EXPECT_EQ(request.target, "/base/api/sync/records/" + syncRecordID);
            EXPECT_EQ(request.header("X-Tolvarine-Timestamp"), "1700000500");
            EXPECT_EQ(request.header("X-Project-ID"), "proj-1");
            EXPECT_EQ(request.header("Content-Type"), "application/json");
        }
        seen = all.size();
    }
}

TEST_F(SyncClientAgainstLoopback, TheUploadCarriesTheEnvelopeSignedOverItsExactBytes) {
    answer(respond(404, ""), respondRecord(201, remoteRecord()));
    const auto result = sync();
    ASSERT_EQ(result.disposition, CloudSyncDisposition::synced);
    // The result holds the record from the PUT's answer, decoded, and not the envelope that was
    // sent.
    EXPECT_EQ(result.remoteRecord, json::decode<CloudSyncRemoteRecord>(remoteRecord()));

    const auto all = requests();
    ASSERT_EQ(all.size(), 2U);
    EXPECT_TRUE(all[0].body.empty());
    const auto& put = all[1];
    EXPECT_EQ(put.body, localEnvelope().body());
    EXPECT_EQ(put.body.find(syncSecret), std::string::npos);
    // Put together by hand from the bytes the service received, without the signer, so an error
    // shared by signer and client would show. The path is the full one, including "/base".
    const auto canonical = "PUT\n/base/api/sync/records/" + syncRecordID + "\n1700000500\n" + sha256Hex(put.body);
    EXPECT_EQ(put.header("X-Tolvarine-Signature"), hexLower(hmacSha256(syncSecret, canonical)));
    // The secret may be used to compute the signature but must not itself appear in a header of
    // either request.
    for (const auto& request : all) {
        for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find(syncSecret), std::string::npos);
    }
}

TEST_F(SyncClientAgainstLoopback, TheClockIsReadOnceSoBothRequestsCarryTheSameTime) {
    answer(respond(404, ""), respondRecord(201, remoteRecord()));
    // Shared ownership lets the clock function be copied into the client while every copy still
    // counts into the same number.
    auto reads = std::make_shared<std::atomic<int>>(0);
    const GovernedCloudSyncClient counting(
        CloudSyncConfiguration{server.url("/base/"), "proj-1", SecretReference::environment("SYNC_SECRET")}, "v9.9.9",
        std::make_shared<EnvironmentSecretResolver>(std::map<std::string, std::string>{{"SYNC_SECRET", syncSecret}}),
        std::make_shared<CurlCloudSyncTransport>(), [reads] {
            // A clock that moves on a minute at every read.
            return syncFixtureDate(1'700'000'000 + 60 * reads->fetch_add(1));
        });
    const auto result = sync(counting);
    EXPECT_EQ(result.disposition, CloudSyncDisposition::synced);
    // A second reading would return 1,700,000,060, and the PUT would then carry another timestamp
    // than the GET.
    EXPECT_EQ(reads->load(), 1);
    const auto all = requests();
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all[0].header("X-Tolvarine-Timestamp"), "1700000000");
    EXPECT_EQ(all[1].header("X-Tolvarine-Timestamp"), "1700000000");
}

TEST_F(SyncClientAgainstLoopback, NothingIsSentWithoutAValidConfigurationOrASecret) {
    // A complete successful exchange is prepared, so a request that slipped out would succeed and
    // be recorded; the refusals below cannot be due to a missing answer.
    answer(respond(404, ""), respondRecord(201, remoteRecord()));
    const auto refused = sync(client(SecretReference::none()));
    EXPECT_EQ(refused.disposition, CloudSyncDisposition::blocked);
    EXPECT_EQ(refused.message, CloudSyncConfiguration::secretReferenceIssue);
    EXPECT_EQ(refused.recordID, syncRecordID);

    // This reference is valid in form and passes validation; it fails one step later, when the
    // resolver finds no such variable, and so has a message of its own.
    const auto unset = sync(client(SecretReference::environment("UNSET_SECRET")));
    EXPECT_EQ(unset.message, GovernedCloudSyncClient::secretUnavailableMessage);

    auto withNewline = client();
    // Changed after the client was built, which shows that the configuration is checked again at
    // each sync and not just on construction.
    withNewline.configuration.projectID = "proj-1\r\n";
    EXPECT_EQ(sync(withNewline).message, CloudSyncConfiguration::projectIDIssue);
    // One check covers all three attempts, since the server's list has not been reset in between.
    EXPECT_TRUE(requests().empty());
}

TEST(GovernedCloudSyncClient, AServiceThatCannotBeReachedIsAFailedRequest) {
    std::string url;
    {
        // Lives only inside this block. Its URL is kept while the server is shut down, which
        // leaves an address on which nothing listens.
        const LoopbackHTTPServer closed([](const RecordedHTTPRequest&) { return syncAnswer(200); });
        url = closed.url("/");
    }
    const GovernedCloudSyncClient client(
        CloudSyncConfiguration{url, "proj-1", SecretReference::environment("S")}, "v1",
        std::make_shared<EnvironmentSecretResolver>(std::map<std::string, std::string>{{"S", "k"}}),
        std::make_shared<CurlCloudSyncTransport>());
    const TemporaryDirectory project;
    const auto result = client.syncTask(syncFixtureTask(), project.string(), syncFixtureVerification(), std::nullopt,
                                        syncFixtureRunControl());
    EXPECT_EQ(result.disposition, CloudSyncDisposition::blocked);
    // What follows the prefix comes from the transport and can vary with the platform, so only the
    // prefix is compared; the next check makes sure that some reason follows it.
    EXPECT_TRUE(startsWith(result.message, GovernedCloudSyncClient::requestFailedPrefix)) << result.message;
    EXPECT_GT(result.message.size(), std::string(GovernedCloudSyncClient::requestFailedPrefix).size());
}

}  // namespace
