/*
 * Checks how a context pack travels through JSON: what decoding fills in, what encoding leaves out
 * and which input is refused. The helpers build evidence items and a pack with its optional parts
 * set, and the tests encode, decode and encode again to compare both values and key order.
 * Excerpts live in memory but are replaced by a content fingerprint in written form, so equality
 * after a round trip is checked field by field where excerpts exist. Decoding is strict about
 * parts that are present and lenient about most that are absent.
 */
#include "context/ContextPack.hpp"
#include "context/PromptPrivacy.hpp"

#include "KnownDigests.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace tolvarine;

namespace {

using test::abcDigest;

// Kept in upper case because the exact-text comparison expects written UUIDs in that form.
const char* taskText = "5D3B0E7C-4A1F-4C2B-9E8D-7F6A5B4C3D2E";
const Date generated = *parseIso8601("2026-02-03T04:05:06Z");

// The content fingerprint is left unset on purpose: the tests rely on encoding to derive it from
// the excerpt.
ContextEvidence evidence(const char* title, const char* excerpt) {
    ContextEvidence item;
    item.id = Uuid::random();
    item.title = title;
    item.excerpt = excerpt;
    item.source.label = "file";
    item.source.collectedAt = generated;
    return item;
}

ContextPack fullPack() {
    ContextPack pack;
    pack.id = Uuid::random();
    pack.taskID = *Uuid::parse(taskText);
    pack.generatedAt = generated;
    pack.tokenBudget = 8400;
    pack.evidence = {evidence("A", "abc"), evidence("B", "")};
    // The two items cover both sources of a fingerprint: the first must get the digest of its
    // excerpt "abc", while this one must keep "given" instead of the digest of its empty excerpt.
    pack.evidence[1].contentFingerprint = "given";
    pack.queryPlanSummary = RAGQueryPlanSummary{"pf", 3, 1, 0, 0, 0, 0, false};
    pack.indexFingerprint = "ix";
    pack.retrievalStatus = RAGRetrievalStatus::incomplete;
    pack.retrievalDiagnostics =
        RAGRetrievalDiagnostics::make(RAGRetrievalStatus::incomplete, 5, 1, 9, 2, 8400, 100, "ix", {"stale"}, {});
    pack.degradedReason = "stale";
    // Built last, because the manifest takes references from the evidence as it stands now. The
    // ids are random, so evidence replaced afterwards would no longer match the manifest.
    pack.manifest = ContextManifest::forCollectedEvidence(pack.taskID, ContextBudgetPlan::fromCounts(12000, 1, 1, 1),
                                                          pack.evidence, "pf", "ix", "ph", "tc", "sb", generated);
    return pack;
}

// Returns keys in iteration order, so comparing the vector checks the order of the written keys as
// well as which ones are present.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

}  // namespace

TEST(ContextPack, ReadsAnOldPackWithDefaults) {
    const auto document = json::parse(std::string(R"({"taskID":")") + taskText + R"("})");
    // A missing generatedAt falls back to the current time, which has no fixed expected value;
    // reading the clock on both sides of the two decodes gives bounds for it.
    const auto before = currentDate();
    const auto first = json::decode<ContextPack>(document);
    const auto second = json::decode<ContextPack>(document);
    const auto after = currentDate();
    // A missing id is generated afresh per decode, so the same document read twice gives two
    // different packs.
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.taskID, *Uuid::parse(taskText));
    EXPECT_GE(first.generatedAt, before);
    EXPECT_LE(second.generatedAt, after);
    EXPECT_EQ(first.tokenBudget, 12000);
    EXPECT_TRUE(first.evidence.empty());
    EXPECT_EQ(first.retrievalStatus, RAGRetrievalStatus::legacy);
    EXPECT_FALSE(first.queryPlanSummary);
    EXPECT_FALSE(first.indexFingerprint);
    EXPECT_FALSE(first.retrievalDiagnostics);
    EXPECT_FALSE(first.degradedReason);
    EXPECT_FALSE(first.manifest);

    const auto rewritten = json::encode(first);
    // Unset optional fields leave no key behind, not even a null, whereas an empty evidence list
    // is still written as an empty array.
    EXPECT_EQ(keysOf(rewritten),
              (std::vector<std::string>{"id", "taskID", "generatedAt", "tokenBudget", "evidence", "retrievalStatus"}));
    EXPECT_EQ(rewritten["evidence"], Json::array());
    EXPECT_EQ(rewritten["retrievalStatus"], Json("legacy"));

    // An explicit null counts as missing for these two keys. The required taskID is different:
    // null there is an error, as the broken documents below show.
    const auto nullStatus = json::decode<ContextPack>(
        json::parse(std::string(R"({"taskID":")") + taskText + R"(","retrievalStatus":null,"evidence":null})"));
    EXPECT_EQ(nullStatus.retrievalStatus, RAGRetrievalStatus::legacy);
}

TEST(ContextPack, WritesOnlyPresentRetrievalKeys) {
    ContextPack pack;
    pack.id = *Uuid::parse("00000000-0000-4000-8000-000000000001");
    pack.taskID = *Uuid::parse(taskText);
    pack.generatedAt = generated;
    pack.retrievalStatus = RAGRetrievalStatus::complete;
    EXPECT_EQ(
        json::dump(json::encode(pack)),
        R"({"id":"00000000-0000-4000-8000-000000000001","taskID":"5D3B0E7C-4A1F-4C2B-9E8D-7F6A5B4C3D2E",)"
        R"("generatedAt":"2026-02-03T04:05:06Z","tokenBudget":12000,"evidence":[],"retrievalStatus":"complete"})");
    EXPECT_EQ(json::decode<ContextPack>(json::encode(pack)), pack);
}

TEST(ContextPack, StoresNoExcerptText) {
    const auto pack = fullPack();
    const auto written = json::encode(pack);
    EXPECT_EQ(keysOf(written), (std::vector<std::string>{"id", "taskID", "generatedAt", "tokenBudget", "evidence",
                                                         "queryPlanSummary", "indexFingerprint", "retrievalStatus",
                                                         "retrievalDiagnostics", "degradedReason", "manifest"}));
    // The quotes make this a search for the key at any depth, so an excerpt nested in the manifest
    // would be caught too.
    EXPECT_EQ(json::dump(written).find("\"excerpt\""), std::string::npos);

    const auto read = json::decode<ContextPack>(written);
    // Fatal on mismatch, since the lines below index both items.
    ASSERT_EQ(read.evidence.size(), 2u);
    EXPECT_EQ(read.evidence[0].excerpt, "");
    EXPECT_EQ(read.evidence[0].contentFingerprint, abcDigest);
    EXPECT_EQ(read.evidence[1].contentFingerprint, "given");
    EXPECT_EQ(read.evidence[0].id, pack.evidence[0].id);
    EXPECT_EQ(read.manifest, pack.manifest);
    EXPECT_EQ(read.retrievalDiagnostics, pack.retrievalDiagnostics);
    EXPECT_EQ(read.queryPlanSummary, pack.queryPlanSummary);

    // The manifest's references carry the ids and effective fingerprints of the stored items.
    EXPECT_EQ(read.manifest->evidence[0].id, read.evidence[0].id);
    EXPECT_EQ(read.manifest->evidence[0].contentFingerprint, read.evidence[0].contentFingerprint);

    // Written again, the read-back pack gives the same document.
    EXPECT_EQ(json::encode(read), written);
}

TEST(ContextPack, ScrubsExcerptsOfOlderStoredForms) {
    const auto read = json::decode<ContextPack>(json::parse(
        std::string(R"({"taskID":")") + taskText +
        R"(","evidence":[{"title":"old","excerpt":"abc","source":{"label":"f","collectedAt":"2026-02-03T04:05:06Z","trustTier":"currentFileFact"}}]})"));
    ASSERT_EQ(read.evidence.size(), 1u);
    // Reading keeps an excerpt found in the document; it is the next write that drops it and puts
    // the digest in its place.
    EXPECT_EQ(read.evidence[0].excerpt, "abc");
    const auto rewritten = json::encode(read);
    EXPECT_FALSE(rewritten["evidence"][0].contains("excerpt"));
    EXPECT_EQ(rewritten["evidence"][0]["contentFingerprint"], Json(abcDigest));
}

TEST(ContextPack, OneBadPartFailsTheWholePack) {
    // Each entry below is a copy of this valid document with a single defect, so a throw can be
    // put down to that defect alone.
    const auto valid = json::encode(fullPack());
    std::vector<Json> broken;
    auto noTask = valid;
    noTask.erase("taskID");
    broken.push_back(noTask);
    auto nullTask = valid;
    nullTask["taskID"] = nullptr;
    broken.push_back(nullTask);
    auto badStatus = valid;
    badStatus["retrievalStatus"] = "partial";
    broken.push_back(badStatus);
    auto badTier = valid;
    badTier["evidence"][1]["source"]["trustTier"] = "rumour";
    broken.push_back(badTier);
    auto badRedaction = valid;
    badRedaction["evidence"][0]["redactionStatus"] = "hidden";
    broken.push_back(badRedaction);
    auto badManifest = valid;
    badManifest["manifest"].erase("memoryFingerprint");
    broken.push_back(badManifest);
    auto badSummary = valid;
    badSummary["queryPlanSummary"].erase("usedLocalExpansion");
    broken.push_back(badSummary);
    auto badBudget = valid;
    // A numeric string is not converted to a number.
    badBudget["tokenBudget"] = "12000";
    broken.push_back(badBudget);
    auto badEvidence = valid;
    badEvidence["evidence"] = Json::object();
    broken.push_back(badEvidence);
    for (const auto& document : broken) {
        EXPECT_THROW(json::decode<ContextPack>(document), JsonDecodeError) << json::dump(document).substr(0, 120);
    }
    // The loop has already required this document to throw; here the point is that the error path
    // names the array index and the nested key of the bad value.
    try {
        json::decode<ContextPack>(badTier);
    } catch (const JsonDecodeError& error) {
        EXPECT_EQ(error.path(), "evidence[1].source.trustTier");
    }
}
