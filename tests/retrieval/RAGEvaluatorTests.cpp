#include "retrieval/RAGEvaluator.hpp"

#include "TemporaryDirectory.hpp"
#include "context/ContextPack.hpp"
#include "retrieval/RAGEvalCorpus.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include "TestPaths.hpp"

using namespace tolvarine;
namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;
using Texts = std::vector<std::string>;

std::string finding(std::string_view marker) {
    return std::string(RAGEvaluator::violationPrefix) + std::string(marker);
}

const std::string originalPrompt = finding("originalprompt");
const std::string assembledPrompt = finding("assembledprompt");
const std::string canaryFinding = finding("plain-canary-fixture-xy");
const std::string privateKey = finding("-----begin private key-----");

Texts audit(const std::string& contents) {
    test::TemporaryDirectory temp;
    return RAGEvaluator::privacyAudit(temp.write("tolvarine.sqlite", contents).string());
}

}  // namespace

TEST(RAGEvaluatorPrivacyAudit, NothingToReadIsNoFinding) {
    test::TemporaryDirectory temp;
    const auto file = temp.write("plain.sqlite", "clean");
    for (const auto& path : {std::optional<std::string>(), std::optional<std::string>((temp.path() / "none").string()),
                             std::optional<std::string>((file / "below").string()), std::optional<std::string>("")}) {
        EXPECT_EQ(RAGEvaluator::privacyAudit(path), Texts{}) << path.value_or("(none)");
    }
    EXPECT_EQ(RAGEvaluator::privacyAudit(file.string()), Texts{});
}

TEST(RAGEvaluatorPrivacyAudit, FindsEveryMarkerInAnyLetterCaseInMarkerOrder) {
    const std::pair<std::string, Texts> cases[] = {
        {R"({"originalPrompt":"x"})", {originalPrompt}},
        {"ASSEMBLEDPROMPT then originalprompt", {originalPrompt, assembledPrompt}},
        {"value Plain-Canary-Fixture-XY stored", {canaryFinding}},
        {"-----BEGIN PRIVATE KEY-----\nMIIE", {privateKey}},
        {"-----BEGIN OPENSSH PRIVATE KEY-----", {privateKey}},
        {"-----BEGIN RSA PRIVATE KEY----- and -----BEGIN EC PRIVATE KEY-----", {privateKey}},
        {"-----BEGIN ENCRYPTED PRIVATE KEY----- -----begin dsa private key-----", {privateKey}},
        {"-----BEGIN PUBLIC KEY----- originalPromptFingerprint", {originalPrompt}},
        {"-----BEGIN CERTIFICATE----- original prompt assembled-prompt plain canary", {}},
        // Invalid bytes around a marker are replaced and do not hide it.
        {"\xff\xfe\xc3originalPrompt\xc3\x28\xe2\x82", {originalPrompt}},
        {"\x80"
         "assembled\xffprompt",
         {}},
        // Unicode lower-casing: the Kelvin sign becomes "k"; dotted capital I becomes "i" and a combining dot.
        {"-----BEGIN PRIVATE \xE2\x84\xAA"
         "EY-----",
         {privateKey}},
        {"orig\xC4\xB0nalPrompt", {}},
        {"plain-canary-fixture-xy\0originalPrompt\0assembledPrompt\0-----BEGIN PRIVATE KEY-----"s,
         {originalPrompt, assembledPrompt, canaryFinding, privateKey}},
    };
    for (const auto& [contents, expected] : cases) EXPECT_EQ(audit(contents), expected) << contents;
}

TEST(RAGEvaluatorPrivacyAudit, FindsAMarkerSplitBetweenTwoReads) {
    // The file is read in blocks of 64 KiB: put each marker across that boundary at every split point.
    constexpr std::size_t block = 65'536;
    const std::pair<std::string, std::string> markers[] = {
        {"AssembledPrompt", assembledPrompt},
        {"plain-canary-fixture-xy", canaryFinding},
        {"-----BEGIN PRIVATE \xE2\x84\xAA"
         "EY-----",
         privateKey},
        {"-----BEGIN ENCRYPTED PRIVATE KEY-----", privateKey},
        // The longest match in bytes: the longest marker with its "k" as a Kelvin sign.
        {"-----BEGIN ENCRYPTED PRIVATE \xE2\x84\xAA"
         "EY-----",
         privateKey},
    };
    for (const auto& [marker, expected] : markers) {
        for (std::size_t before = 1; before < marker.size(); ++before) {
            const std::string contents = std::string(block - before, 'x') + marker + std::string(block, 'y');
            EXPECT_EQ(audit(contents), Texts{expected}) << marker << " split after " << before;
        }
        // Well inside a later block, and at the very end of the file.
        EXPECT_EQ(audit(std::string(3 * block + 17, 'z') + marker + "tail"), Texts{expected}) << marker;
        EXPECT_EQ(audit(std::string(2 * block - marker.size(), 'z') + marker), Texts{expected}) << marker;
    }
    EXPECT_EQ(audit(std::string(block - 5, 'x') + "originalPromp" + std::string(10, 'x') + "t"), Texts{});
}

TEST(RAGEvaluatorPrivacyAudit, AFileThatCannotBeReadIsAnError) {
    test::TemporaryDirectory temp;
    ASSERT_EQ(::mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
    // Neither a folder nor a pipe without a writer is read, and the pipe never blocks the audit.
    for (const auto& path : {temp.path(), temp.path() / "fifo"}) {
        EXPECT_THROW(RAGEvaluator::privacyAudit(path.string()), std::system_error) << path;
    }
}

namespace {

using test::readFile;
using test::TemporaryDirectory;

const std::string evaluationFixture = test::fixturesDirectory() + "/retrieval-eval";

TEST(RAGEvaluator, TheFixedCorpusPassesOnItsFixtureProjectAndTheStoreHoldsNoText) {
    TemporaryDirectory folder;
    const auto database = (folder.path() / "tolvarine.sqlite").string();
    const RAGEvaluationConfiguration configuration{evaluationFixture, database, 4000};
    const auto reportTime = dateFromReferenceSeconds(800'000'000);
    const auto report = RAGEvaluator::evaluate(RAGEvalCorpus::fixedCases(), configuration,
                                               LocalSQLiteStore::ragIndexStoreOpener(), reportTime);

    EXPECT_EQ(report.caseCount, 6);
    EXPECT_EQ(report.recallAt10, 1.0);
    EXPECT_EQ(report.meanReciprocalRank, 1.0);
    EXPECT_LE(report.top10NoiseRate, 0.35);
    EXPECT_EQ(report.budgetOverrunCount, 0);
    EXPECT_TRUE(report.indexComplete);
    EXPECT_TRUE(report.privacyViolations.empty());
    EXPECT_GT(report.channelHits.at("fullText"), 0);
    EXPECT_EQ(report.createdAt, reportTime);
    EXPECT_TRUE(report.passed);
    // The fixture plants the canary in a source file; only digests of it reach the store.
    ASSERT_TRUE(fs::exists(database));
    EXPECT_EQ(readFile(database).find(RAGEvaluator::canary), std::string::npos);
}

TEST(RAGEvaluator, AStoreHoldingAForbiddenMarkerFailsTheVerdict) {
    TemporaryDirectory folder;
    const auto database = (folder.path() / "tolvarine.sqlite").string();
    {
        LocalSQLiteStore store(database);
        ContextPack pack;
        pack.taskID = Uuid::random();
        pack.degradedReason = "assembledPrompt kept by mistake";
        store.saveContextPack(pack);
    }
    const auto report = RAGEvaluator::evaluate(RAGEvalCorpus::fixedCases(), {evaluationFixture, database, 4000},
                                               LocalSQLiteStore::ragIndexStoreOpener());
    EXPECT_EQ(report.privacyViolations, Texts{assembledPrompt});
    EXPECT_EQ(report.recallAt10, 1.0);
    EXPECT_FALSE(report.passed);
}

TEST(RAGEvaluator, WithoutCasesOrADatabaseNothingPasses) {
    const auto report = RAGEvaluator::evaluate({}, {evaluationFixture, std::nullopt, 4000});
    EXPECT_EQ(report.caseCount, 0);
    EXPECT_EQ(report.recallAt10, 0.0);
    EXPECT_TRUE(report.channelHits.empty());
    EXPECT_TRUE(report.privacyViolations.empty());
    EXPECT_TRUE(report.indexComplete);
    EXPECT_FALSE(report.passed);
}

}  // namespace
