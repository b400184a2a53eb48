#include "retrieval/RAGDigest.hpp"
#include "retrieval/RAGIndexLimits.hpp"
#include "retrieval/RAGIndexSnapshot.hpp"

#include "foundation/Crypto.hpp"
#include "foundation/Uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace tolvarine;

namespace {

RAGIndexedDocument document() {
    RAGIndexedDocument document;
    document.relativePath = "Sources/App/main.swift";
    document.language = RAGIndexLanguage::swift;
    document.size = 120;
    document.modifiedAt = *parseIso8601("2026-05-06T07:08:09Z");
    document.contentFingerprint = RAGDigest::of("file");
    return document;
}

RAGIndexedChunk chunk() {
    RAGIndexedChunk chunk;
    chunk.id = RAGDigest::of("id");
    chunk.relativePath = "Sources/App/main.swift";
    chunk.startLine = 3;
    chunk.endLine = 9;
    chunk.contentFingerprint = RAGDigest::of("text");
    return chunk;
}

}  // namespace

TEST(RAGDigest, HexIsLowercaseAndReadsBackInEitherCase) {
    const auto digest = RAGDigest::of(std::string_view());
    EXPECT_EQ(digest.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(RAGDigest::fromHex(digest.hex()), digest);
    EXPECT_EQ(RAGDigest::fromHex("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"), digest);
    for (std::string_view text : {"", "e3b0", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85",
                                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b8550",
                                  "g3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                                  " 3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}) {
        EXPECT_FALSE(RAGDigest::fromHex(text)) << text;
        EXPECT_FALSE(RAGDigest::fromLowercaseHex(text)) << text;
    }
    EXPECT_EQ(RAGDigest::fromLowercaseHex(digest.hex()), digest);
    EXPECT_FALSE(RAGDigest::fromLowercaseHex("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
    EXPECT_FALSE(RAGDigest::fromLowercaseHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85\xff"));
}

TEST(RAGDigest, ByteOrderIsTheOrderOfTheHexText) {
    std::mt19937 random(7);
    std::vector<RAGDigest> digests;
    for (int i = 0; i < 500; ++i) digests.push_back(RAGDigest::of(std::to_string(random())));
    // Digests that share leading bytes, so the comparison reaches past the first byte.
    auto twin = digests.front();
    twin.bytes[31] ^= 0xFF;
    digests.push_back(twin);
    auto byBytes = digests;
    std::sort(byBytes.begin(), byBytes.end());
    auto byHex = digests;
    std::sort(byHex.begin(), byHex.end(), [](const auto& a, const auto& b) { return a.hex() < b.hex(); });
    EXPECT_EQ(byBytes, byHex);
}

TEST(RAGDigest, SaltedDigestIsTheHashOfSaltSeparatorAndLowerCasedText) {
    const std::string salt = "0c1d2e3f-0000-4000-8000-000000000001";
    EXPECT_EQ(RAGDigest::salted(salt, "Parser.Reset").hex(), sha256Hex(salt + "\x1F" + "parser.reset"));
    EXPECT_EQ(RAGDigest::salted(salt, "ÉCOLE").hex(), sha256Hex(salt + "\x1F" + "école"));
    // Texts of every length, short ones and those longer than the stack buffer alike.
    for (std::size_t length : {0u, 219u, 220u, 300u}) {
        const std::string text(length, 'q');
        EXPECT_EQ(RAGDigest::salted(salt, text).hex(), sha256Hex(salt + "\x1F" + text)) << length;
    }
    // Not trimmed; another salt gives another digest.
    EXPECT_NE(RAGDigest::salted(salt, " x"), RAGDigest::salted(salt, "x"));
    EXPECT_NE(RAGDigest::salted(salt, "x"), RAGDigest::salted(salt + "0", "x"));
}

TEST(RAGIndexSnapshot, EmptyStandsForAnIndexThatCouldNotBeBuilt) {
    const std::string reason = "Project files could not be enumerated.";
    const auto now = *parseIso8601("2026-12-12T10:00:00Z");
    const auto snapshot = RAGIndexSnapshot::empty(reason, now);
    EXPECT_EQ(snapshot.fingerprint, sha256Hex("empty:" + reason));
    EXPECT_EQ(snapshot.status, RAGRetrievalStatus::incomplete);
    EXPECT_EQ(snapshot.generatedAt, now);
    EXPECT_TRUE(snapshot.documents.empty());
    EXPECT_TRUE(snapshot.chunks.empty());
    EXPECT_TRUE(snapshot.postings.empty());
    EXPECT_TRUE(snapshot.edges.empty());
    EXPECT_EQ(snapshot.scannedFileCount, 0);
    EXPECT_EQ(snapshot.skippedFileCount, 0);
    EXPECT_EQ(snapshot.degradedReasons, std::vector<std::string>{reason});
    // A fresh random UUID in its upper-case form.
    ASSERT_TRUE(Uuid::parse(snapshot.salt));
    EXPECT_EQ(snapshot.salt, Uuid::parse(snapshot.salt)->text());

    const auto again = RAGIndexSnapshot::empty(reason, now);
    EXPECT_EQ(again.fingerprint, snapshot.fingerprint);
    EXPECT_NE(again.salt, snapshot.salt);

    // The fingerprint is taken of the trimmed text; the reason is kept as given.
    const auto withBreak = RAGIndexSnapshot::empty(reason + "\n", now);
    EXPECT_EQ(withBreak.fingerprint, snapshot.fingerprint);
    EXPECT_EQ(withBreak.degradedReasons, std::vector<std::string>{reason + "\n"});
}

TEST(RAGIndexRecords, JsonFormsUseTheFieldNames) {
    EXPECT_EQ(json::dump(json::encode(document())),
              R"({"relativePath":"Sources/App/main.swift","language":"swift","size":120,)"
              R"("modifiedAt":"2026-05-06T07:08:09Z","contentFingerprint":")" +
                  RAGDigest::of("file").hex() + R"(","indexStatus":"complete"})");

    // A chunk without a declared symbol has neither optional key.
    EXPECT_EQ(json::dump(json::encode(chunk())), R"({"id":")" + RAGDigest::of("id").hex() +
                                                     R"(","relativePath":"Sources/App/main.swift","startLine":3,)"
                                                     R"("endLine":9,"contentFingerprint":")" +
                                                     RAGDigest::of("text").hex() +
                                                     R"(","isTest":false,"isConfiguration":false})");
    auto declaration = chunk();
    declaration.symbolKind = "func";
    declaration.symbolDigest = RAGDigest::of("symbol");
    declaration.isTest = true;
    const auto encoded = json::encode(declaration);
    EXPECT_EQ(encoded["symbolKind"], "func");
    EXPECT_EQ(encoded["symbolDigest"], RAGDigest::of("symbol").hex());
    EXPECT_EQ(json::decode<RAGIndexedChunk>(encoded), declaration);

    const RAGIndexPosting posting{RAGDigest::of("term"), RAGDigest::of("id"), 2, RAGPostingField::definition};
    EXPECT_EQ(json::dump(json::encode(posting)), R"({"termDigest":")" + RAGDigest::of("term").hex() +
                                                     R"(","chunkID":")" + RAGDigest::of("id").hex() +
                                                     R"(","frequency":2,"field":"definition"})");
    EXPECT_EQ(json::decode<RAGIndexPosting>(json::encode(posting)), posting);

    const RAGStructureEdge edge{RAGDigest::of("id"), RAGDigest::of("Foundation"), "import", 1};
    EXPECT_EQ(json::dump(json::encode(edge)), R"({"sourceChunkID":")" + RAGDigest::of("id").hex() +
                                                  R"(","targetDigest":")" + RAGDigest::of("Foundation").hex() +
                                                  R"(","kind":"import","distance":1})");
    EXPECT_EQ(json::decode<RAGStructureEdge>(json::encode(edge)), edge);
    EXPECT_EQ(json::decode<RAGIndexedDocument>(json::encode(document())), document());
}

TEST(RAGIndexRecords, DecodingRefusesMissingKeysUnknownNamesAndMalformedDigests) {
    const auto without = [](Json value, const char* key) {
        value.erase(key);
        return value;
    };
    const auto with = [](Json value, const char* key, Json replacement) {
        value[key] = std::move(replacement);
        return value;
    };
    const auto documentJson = json::encode(document());
    const auto chunkJson = json::encode(chunk());
    const auto postingJson =
        json::encode(RAGIndexPosting{RAGDigest::of("t"), RAGDigest::of("c"), 1, RAGPostingField::path});
    for (const auto& bad : {without(documentJson, "modifiedAt"), without(documentJson, "indexStatus"),
                            with(documentJson, "language", "ruby"), with(documentJson, "indexStatus", "done"),
                            with(documentJson, "contentFingerprint", "abc")}) {
        EXPECT_THROW(json::decode<RAGIndexedDocument>(bad), JsonDecodeError) << bad.dump();
    }
    for (const auto& bad : {without(chunkJson, "isTest"), without(chunkJson, "id"),
                            with(chunkJson, "symbolDigest", "not-a-digest"), with(chunkJson, "startLine", "3")}) {
        EXPECT_THROW(json::decode<RAGIndexedChunk>(bad), JsonDecodeError) << bad.dump();
    }
    for (const auto& bad : {without(postingJson, "frequency"), with(postingJson, "field", "body")}) {
        EXPECT_THROW(json::decode<RAGIndexPosting>(bad), JsonDecodeError) << bad.dump();
    }
    // Absent and null optional keys both read as none.
    EXPECT_EQ(json::decode<RAGIndexedChunk>(with(chunkJson, "symbolKind", nullptr)), chunk());
}

TEST(RAGIndexRecords, EveryFieldTakesPartInEquality) {
    auto later = document();
    later.modifiedAt += std::chrono::seconds(1);
    EXPECT_NE(later, document());
    auto other = chunk();
    other.isConfiguration = true;
    EXPECT_NE(other, chunk());
    EXPECT_EQ(RAGIndexLimits::standard(), (RAGIndexLimits{50'000, 524'288, 128, 250'000}));
}
