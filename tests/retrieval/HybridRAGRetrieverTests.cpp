/*
 * Tests the retriever from end to end: real files are written to a temporary project, the index
 * coordinator builds a snapshot of them, and a query plan is run against both. Retrieval finds
 * chunks through the snapshot, checks them against the files on disk, scores them and picks the
 * evidence that fits the budget. Many tests therefore change a file after taking the snapshot, or
 * edit the snapshot by hand, to bring the two out of step. A fixed clock and counted evidence ids
 * make whole results comparable between runs.
 */
#include "retrieval/HybridRAGRetriever.hpp"
#include "retrieval/RAGIndexCoordinator.hpp"
#include "retrieval/RAGQueryPlanner.hpp"
#include "retrieval/RAGTokenEstimator.hpp"

#include "DeepFile.hpp"
#include "FixedClock.hpp"
#include "ProjectSnapshot.hpp"
#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <thread>

using namespace tolvarine;
namespace fs = std::filesystem;
using Channel = RAGRetrievalChannel;
using namespace std::chrono_literals;

namespace {

// The moment that every age and collection time in these tests is measured from.
constexpr Date retrievalNow = Date{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};
constexpr auto day = std::chrono::microseconds(86'400'000'000);

// A parser with an import inside its first declaration and a caller of it.
constexpr std::string_view parserSource =
    "import os\n"
    "\n"
    "\n"
    "def parse_tokens(text):\n"
    "    import tokenizer\n"
    "    return tokenizer.split(text)\n"
    "\n"
    "class QueryParser:\n"
    "    def run(self):\n"
    "        return parse_tokens(\"query\")\n";

// A project folder with its snapshot, and a retriever on a fixed clock whose evidence ids count up.
class Project {
public:
    Project() : m_root(m_temp.path() / "project") { fs::create_directories(m_root); }
    // Puts the project under folders of the caller's choice, for tests in which the names above
    // the root matter.
    explicit Project(const fs::path& inside) : m_root(m_temp.path() / inside) { fs::create_directories(m_root); }

    const fs::path& root() const { return m_root; }
    // Takes a path relative to the project; the temporary directory expects one relative to
    // itself, hence the conversion. Writing to an existing path replaces the file.
    fs::path write(const std::string& relativePath, std::string_view contents) const {
        return m_temp.write(fs::relative(m_root / relativePath, m_temp.path()).string(), contents);
    }
    const test::TemporaryDirectory& temp() const { return m_temp; }

    /// The snapshot of the folder as it is now; every document modified `age` before the clock.
    RAGIndexSnapshot snapshot(std::chrono::microseconds age = 90 * day) const {
        auto snapshot =
            RAGIndexCoordinator(std::nullopt, SecretRedactor(), RAGIndexLimits::standard()).rebuild(m_root.string());
        // The real modification times depend on when the test runs, so they are overwritten. The
        // default of 90 days gives a freshness of exactly 0.5.
        for (auto& document : snapshot.documents) document.modifiedAt = retrievalNow - age;
        return snapshot;
    }

    RAGRetrievalOptions options(std::int64_t tokenBudget = 12'000) const {
        // The 24 is the limit on final chunks, from which the budget test below derives its
        // expected share.
        return RAGRetrievalOptions::make(m_root.string(), std::nullopt, tokenBudget, 1000, 24, 12);
    }

    // The retriever holds the address of this project's clock, so it must not outlive the project.
    HybridRAGRetriever retriever() const {
        // Shared, because copies of the function have to go on with the same count. Each new
        // retriever starts again at 1, which lets two separate retrievals compare equal. The count
        // is not synchronised, so a retriever used from several threads needs another id source.
        auto counter = std::make_shared<int>(0);
        HybridRAGRetriever retriever{SecretRedactor(), RAGReranker::make(0.8), &m_clock, {}};
        retriever.makeEvidenceID = [counter] {
            std::array<std::uint8_t, 16> bytes{};
            bytes[15] = static_cast<std::uint8_t>(++*counter);
            return Uuid(bytes);
        };
        return retriever;
    }

    RAGRetrievalResult retrieve(const RAGQueryPlan& plan, RAGIndexSnapshot snapshot,
                                std::optional<RAGRetrievalOptions> options = std::nullopt) const {
        // The snapshot was taken by value and is moved here, so callers can go on editing their
        // own copy between retrievals.
        return retriever().retrieve(plan, std::make_shared<const RAGIndexSnapshot>(std::move(snapshot)),
                                    options.value_or(this->options()));
    }

private:
    // Must stay above `m_root`, which is initialised from its path; members are set up in the
    // order of their declaration.
    test::TemporaryDirectory m_temp;
    fs::path m_root;
    test::FixedClock m_clock{retrievalNow};
};

// Fills in only the parts of a plan that these tests vary and leaves the other lists empty, so a
// match can be traced to a term, a symbol or a path hint.
RAGQueryPlan planOf(std::vector<std::string> terms, std::vector<std::string> symbols = {},
                    std::vector<std::string> pathHints = {}, TaskType type = TaskType::implementation) {
    return RAGQueryPlan::make("fingerprint", type, std::move(terms), {}, std::move(symbols), std::move(pathHints), {},
                              {}, {}, 0, false);
}

// Returns a pointer into the given vector, or null if no title matches. It is valid only as long
// as that vector is alive and unchanged.
const ContextEvidence* titled(const std::vector<ContextEvidence>& evidence, std::string_view title) {
    const auto found = std::find_if(evidence.begin(), evidence.end(), [&](const auto& e) { return e.title == title; });
    return found == evidence.end() ? nullptr : &*found;
}

std::vector<std::string> titles(const std::vector<ContextEvidence>& evidence) {
    std::vector<std::string> out;
    for (const auto& item : evidence) out.push_back(item.title);
    return out;
}

// A typed empty list for EXPECT_EQ, whose arguments cannot be deduced from a bare pair of braces.
std::vector<std::string> noReasons() {
    return {};
}

}  // namespace

TEST(HybridRAGRetriever, ScoresADirectMatchAndAnExpansionChunkByTheFormula) {
    Project project;
    project.write("src/parser.py", parserSource);
    // "tokenizer" is a content term and an import of the first declaration: one digest, weight 2.
    const auto result = project.retrieve(planOf({"tokenizer"}), project.snapshot());

    ASSERT_EQ(titles(result.candidates), (std::vector<std::string>{"src/parser.py:4-7", "src/parser.py:9-11"}));
    const auto& direct = result.candidates[0];
    EXPECT_EQ(direct.excerpt, "def parse_tokens(text):\n    import tokenizer\n    return tokenizer.split(text)\n");
    // The content gives the full-text channel and the import gives the other, so one word accounts
    // for both.
    EXPECT_EQ(direct.retrievalChannels, (std::vector<Channel>{Channel::fullText, Channel::importRelation}));
    EXPECT_EQ(direct.matchReasons, (std::vector<std::string>{"1 query digest match(es)", "def declaration chunk"}));
    ASSERT_TRUE(direct.scoreBreakdown);
    // coverage 1/1, weight 2 x 0.125: relevance 0.75 + 0.0625; channels fullText 0.72, importRelation 0.84;
    // 90 days old: freshness 0.5.
    EXPECT_EQ(direct.scoreBreakdown->queryRelevance, 0.8125);
    // The better of the two channels counts; their confidences are not added or averaged.
    EXPECT_EQ(direct.scoreBreakdown->channelConfidence, 0.84);
    EXPECT_EQ(direct.scoreBreakdown->sourceTrust, 1.0);
    EXPECT_EQ(direct.scoreBreakdown->freshness, 0.5);
    EXPECT_EQ(direct.scoreBreakdown->structuralDistance, 1.0);
    // Written as the sum that the scorer forms, in the same order, since floating-point addition
    // depends on it. The parts are 0.365625, 0.126, 0.15, 0.05 and 0.15, and the next line checks
    // their rounded sum of 0.841625.
    EXPECT_EQ(direct.scoreBreakdown->total, 0.45 * 0.8125 + 0.15 * 0.84 + 0.15 + 0.10 * 0.5 + 0.15);
    EXPECT_DOUBLE_EQ(direct.scoreBreakdown->total, 0.841625);
    EXPECT_EQ(direct.structuralDistance, 0);
    EXPECT_EQ(direct.source.label, "hybrid RAG");
    EXPECT_EQ(direct.source.path, (project.root() / "src/parser.py").string());
    EXPECT_EQ(direct.source.collectedAt, retrievalNow);
    EXPECT_EQ(direct.source.trustTier, TrustTier::currentFileFact);
    EXPECT_EQ(direct.tokenEstimate, RAGTokenEstimator::estimate(direct.excerpt));
    EXPECT_FALSE(direct.stale);
    EXPECT_EQ(direct.redactionStatus, RedactionStatus::clean);
    ASSERT_TRUE(direct.sourceLocation);
    EXPECT_EQ(direct.sourceLocation->relativePath, "src/parser.py");
    EXPECT_EQ(direct.sourceLocation->startLine, 4);
    EXPECT_EQ(direct.sourceLocation->endLine, 7);
    // Holds because nothing in this excerpt was redacted; the fingerprint belongs to the indexed
    // text.
    EXPECT_EQ(direct.contentFingerprint, sha256Hex(direct.excerpt));
    EXPECT_EQ(direct.sourceLocation->contentFingerprint, direct.contentFingerprint);

    // The caller mentions the seed's symbol, so the expansion brings it in.
    const auto& expanded = result.candidates[1];
    EXPECT_EQ(expanded.retrievalChannels, (std::vector<Channel>{Channel::structuralExpansion}));
    EXPECT_EQ(expanded.matchReasons,
              (std::vector<std::string>{"one-hop structural expansion", "def declaration chunk"}));
    EXPECT_EQ(expanded.structuralDistance, 1);
    // Equals 0.75 + 0.25 x 0.125, the relevance of a full match with weight 1, although the chunk
    // does not contain the query term itself.
    EXPECT_EQ(expanded.scoreBreakdown->queryRelevance, 0.78125);
    EXPECT_EQ(expanded.scoreBreakdown->channelConfidence, 0.65);
    EXPECT_EQ(expanded.scoreBreakdown->structuralDistance, 0.65);
    // One hop lowers two parts at once: the channel confidence and the structural distance are
    // both 0.65, and 0.15 x 0.65 = 0.0975 for each.
    EXPECT_EQ(expanded.scoreBreakdown->total, 0.45 * 0.78125 + 0.15 * 0.65 + 0.15 + 0.10 * 0.5 + 0.0975);

    // The budget is far larger than two small chunks need, so every candidate becomes evidence.
    EXPECT_EQ(titles(result.evidence), titles(result.candidates));
    const auto& diagnostics = result.diagnostics;
    EXPECT_EQ(diagnostics.status, RAGRetrievalStatus::complete);
    EXPECT_EQ(diagnostics.candidateCount, 2);
    EXPECT_EQ(diagnostics.finalCount, 2);
    EXPECT_EQ(diagnostics.scannedFileCount, 1);
    EXPECT_EQ(diagnostics.tokenBudget, 12'000);
    EXPECT_EQ(diagnostics.usedTokens, direct.tokenEstimate + expanded.tokenEstimate);
    EXPECT_EQ(diagnostics.budgetUtilization, double(diagnostics.usedTokens) / 12'000.0);
    EXPECT_EQ(diagnostics.indexFingerprint, result.snapshot->fingerprint);
    EXPECT_EQ(diagnostics.degradedReasons, noReasons());
    // A chunk is counted under each of its channels, so the counts add up to three for two chunks.
    EXPECT_EQ(diagnostics.channelCounts, (std::map<std::string, std::int64_t>{
                                             {"fullText", 1}, {"importRelation", 1}, {"structuralExpansion", 1}}));
}

TEST(HybridRAGRetriever, SymbolsOfThePlanMarkReferencesAndDefinitions) {
    Project project;
    project.write("src/parser.py", parserSource);
    const auto result = project.retrieve(planOf({"parse_tokens"}, {"parse_tokens"}), project.snapshot());
    // The symbol is one digest of the plan: its definition and its use both match it once.
    const auto* definition = titled(result.candidates, "src/parser.py:4-7");
    const auto* use = titled(result.candidates, "src/parser.py:9-11");
    ASSERT_TRUE(definition && use);
    // The term is in the plan as well, yet neither chunk carries the full-text channel: as a
    // symbol it is credited to the definition or the reference.
    EXPECT_EQ(definition->retrievalChannels, (std::vector<Channel>{Channel::symbolDefinition}));
    EXPECT_EQ(definition->scoreBreakdown->channelConfidence, 1.0);
    EXPECT_EQ(use->retrievalChannels, (std::vector<Channel>{Channel::symbolReference}));
    EXPECT_EQ(use->scoreBreakdown->channelConfidence, 0.88);
    // Unlike in the test before, the caller matches the query itself and is no expansion, so its
    // distance is zero.
    EXPECT_EQ(use->structuralDistance, 0);
}

TEST(HybridRAGRetriever, FreshnessFallsOverHalfAYear) {
    struct Case {
        std::chrono::microseconds age;
        double freshness;
    };
    // Freshness is 1 minus the age over 180 days, held between 0 and 1: 45 days give 1 - 0.25 =
    // 0.75. A file dated a day ahead of the clock counts as new, and anything past 180 days stays
    // at 0.
    const Case cases[] = {{-1 * day, 1.0}, {0 * day, 1.0},   {45 * day, 0.75},
                          {90 * day, 0.5}, {180 * day, 0.0}, {400 * day, 0.0}};
    Project project;
    project.write("notes.txt", "retrieval freshness\n");
    for (const auto& c : cases) {
        const auto result = project.retrieve(planOf({"freshness"}), project.snapshot(c.age));
        ASSERT_EQ(result.candidates.size(), 1u);
        EXPECT_EQ(result.candidates[0].scoreBreakdown->freshness, c.freshness) << c.age.count();
    }
}

TEST(HybridRAGRetriever, GovernedDocumentsCarryTheGovernanceChannelAndLowerTrust) {
    Project project;
    project.write("docs/guide.md", "# Release steps\n\nTag the release.\n");
    project.write("AGENTS.md", "# Agents\n\nRelease rules.\n");
    const auto result = project.retrieve(planOf({"release"}), project.snapshot());
    const auto* guide = titled(result.candidates, "docs/guide.md:1-4");
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->retrievalChannels, (std::vector<Channel>{Channel::fullText, Channel::governance}));
    // The nearest double to 1 - 0.32 is not the one written 0.68, so the exact value is pinned
    // here and its origin on the next line.
    EXPECT_EQ(guide->scoreBreakdown->sourceTrust, 0.6799999999999999);
    EXPECT_EQ(guide->scoreBreakdown->sourceTrust, 1 - 0.32);
    EXPECT_EQ(guide->source.trustTier, TrustTier::governedDocumentation);
    EXPECT_EQ(guide->matchReasons, (std::vector<std::string>{"1 query digest match(es)", "heading declaration chunk"}));
    const auto relevance = guide->scoreBreakdown->queryRelevance;
    // The word stands in the heading and in the text of the section but adds a weight of only 1,
    // so repeats within a chunk do not raise the relevance.
    EXPECT_EQ(relevance, 0.75 + 0.25 * 0.125);
    // The governance channel supplies the confidence of 0.82, which is higher than full text, and
    // the lower trust gives 0.15 x 0.68 = 0.102.
    EXPECT_EQ(guide->scoreBreakdown->total, 0.45 * relevance + 0.15 * 0.82 + 0.102 + 0.10 * 0.5 + 0.15);
    // This section has the word only with a capital letter, so the match has to ignore case.
    EXPECT_TRUE(titled(result.candidates, "AGENTS.md:1-4"));
}

TEST(HybridRAGRetriever, APathHintAloneMatchesEveryChunkOfThePathWithoutDigests) {
    Project project;
    project.write("src/parser.py", parserSource);
    project.write("src/other.py", "def unrelated():\n    pass\n");
    // The hint differs from the path in case and lacks its extension, and still selects the file.
    // The other file in the same folder must stay out.
    const auto result = project.retrieve(planOf({}, {}, {"SRC/Parser"}), project.snapshot());
    ASSERT_EQ(result.candidates.size(), 3u);
    for (const auto& candidate : result.candidates) {
        EXPECT_EQ(candidate.sourceLocation->relativePath, "src/parser.py");
        EXPECT_EQ(candidate.retrievalChannels, (std::vector<Channel>{Channel::fullText}));
        EXPECT_EQ(candidate.matchReasons.front(), "0 query digest match(es)");
        // With no digest matched, the coverage part is zero and only 0.25 x 0.25 from the weight
        // remains.
        EXPECT_EQ(candidate.scoreBreakdown->queryRelevance, 0.0625);
        // Zero for each chunk shows that the hint found them directly and none came in through
        // expansion.
        EXPECT_EQ(candidate.structuralDistance, 0);
    }
}

TEST(HybridRAGRetriever, OrdersDirectMatchesByDigestsThenWeightThenId) {
    Project project;
    project.write("both.txt", "alpha beta\n");
    project.write("gamma/alpha.txt", "alpha\n");  // one digest, weight 2: content and path
    project.write("one.txt", "alpha\n");
    project.write("two.txt", "alpha\n");
    const auto snapshot = project.snapshot();
    const auto result = project.retrieve(planOf({"alpha", "beta"}), snapshot);
    // The last two files tie on digests and weight, so the chunk id decides. Ids are hashes that
    // cannot be foreseen here, so the expected order is worked out from the snapshot.
    std::vector<std::pair<std::string, std::string>> tied;
    for (const auto& chunk : snapshot.chunks) {
        if (chunk.relativePath == "one.txt" || chunk.relativePath == "two.txt") {
            tied.emplace_back(chunk.id.hex(), chunk.relativePath + ":1-2");
        }
    }
    std::sort(tied.begin(), tied.end());
    EXPECT_EQ(titles(result.candidates),
              (std::vector<std::string>{"both.txt:1-2", "gamma/alpha.txt:1-2", tied[0].second, tied[1].second}));
    // Both digests are covered, and their weight of 2 adds 0.0625 to the 0.75, which gives 0.8125.
    EXPECT_EQ(result.candidates[0].scoreBreakdown->queryRelevance, 0.75 * 2 / 2 + 0.25 * 0.25);

    auto options = project.options();
    // The limit is applied after the ordering, so the two weakest matches fall away and not the
    // two found last.
    options.maximumCandidates = 2;
    EXPECT_EQ(titles(project.retrieve(planOf({"alpha", "beta"}), snapshot, options).candidates),
              (std::vector<std::string>{"both.txt:1-2", "gamma/alpha.txt:1-2"}));
}

TEST(HybridRAGRetriever, TestFilesAreFoundThroughTheTestMapping) {
    Project project;
    project.write("tests/test_parser.py", "def test_tokens():\n    assert parse_tokens('a')\n");
    const auto result = project.retrieve(planOf({"parse_tokens"}), project.snapshot());
    ASSERT_EQ(result.candidates.size(), 1u);
    // For a file under the tests folder this channel stands in place of full text, and it adds a
    // match reason of its own at the end.
    EXPECT_EQ(result.candidates[0].retrievalChannels, (std::vector<Channel>{Channel::testMapping}));
    EXPECT_EQ(result.candidates[0].matchReasons,
              (std::vector<std::string>{"1 query digest match(es)", "def declaration chunk", "test mapping"}));
}

TEST(HybridRAGRetriever, AChangedFileIsExcludedOnceHoweverManyOfItsChunksAreCandidates) {
    Project project;
    const auto file = project.write("src/parser.py", parserSource);
    project.write("src/stable.py", "def parse_tokens_again():\n    return parse_tokens('x')\n");
    const auto snapshot = project.snapshot();
    // The edit is appended after the indexed declarations and leaves their text alone. The
    // fingerprint of the whole file differs all the same, and that is enough to exclude it.
    project.write("src/parser.py", std::string(parserSource) + "# edited\n");

    const auto result = project.retrieve(planOf({"parse_tokens", "tokenizer"}), snapshot);
    EXPECT_EQ(result.diagnostics.status, RAGRetrievalStatus::incomplete);
    // Two chunks of the file match the plan, but the reason is given once for the file.
    EXPECT_EQ(result.diagnostics.degradedReasons,
              (std::vector<std::string>{"Fingerprint drift excluded: src/parser.py"}));
    EXPECT_EQ(titles(result.candidates), (std::vector<std::string>{"src/stable.py:1-3"}));
}

TEST(HybridRAGRetriever, AFileWhoseStateIsTheIndexedOneIsTakenAsIndexedWithoutHashingIt) {
    Project project;
    const auto file = project.write("src/parser.py", parserSource);
    // Written long ago, so that the index keeps the file's state.
    const timespec longAgo[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), longAgo, 0), 0);
    auto snapshot = project.snapshot();
    // The rest of the test depends on a stored state. Without one the file would be hashed in the
    // first retrieval too.
    ASSERT_EQ(snapshot.fileStates.size(), 1u);
    // A fingerprint the bytes do not hash to: only a hash of the file would tell.
    snapshot.documents.front().contentFingerprint = RAGDigest::of("other bytes");

    const auto trusted = project.retrieve(planOf({"tokenizer"}), snapshot);
    // No drift is reported although the stored fingerprint is wrong, which shows that the file was
    // not hashed.
    EXPECT_EQ(trusted.diagnostics.degradedReasons, noReasons());
    EXPECT_FALSE(trusted.candidates.empty());

    // Touched, its state no longer the indexed one: hashed, and the fingerprint found to differ.
    const timespec later[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    // Changes only the times. The bytes are those of the first retrieval, so the different outcome
    // comes from the state check.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    const auto hashed = project.retrieve(planOf({"tokenizer"}), snapshot);
    EXPECT_EQ(hashed.diagnostics.degradedReasons,
              (std::vector<std::string>{"Fingerprint drift excluded: src/parser.py"}));
    EXPECT_TRUE(hashed.candidates.empty());
}

TEST(HybridRAGRetriever, AFileThatCannotBeReadAsIndexedBecomesADegradedReason) {
    const std::string unavailable = "Indexed file became unavailable: src/parser.py";
    const std::string drifted = "Fingerprint drift excluded: src/parser.py";
    struct Case {
        std::string name;
        std::function<void(const Project&, const fs::path&)> change;
        std::string reason;
    };
    // Each change is made between the snapshot and the retrieval. A file that can no longer be
    // read as a regular UTF-8 file inside the project counts as unavailable; one that has become
    // too large counts as drifted.
    const Case cases[] = {
        {"deleted", [](const Project&, const fs::path& file) { fs::remove(file); }, unavailable},
        {"not UTF-8", [](const Project& p, const fs::path&) { p.write("src/parser.py", "def \xff\xfe():\n"); },
         unavailable},
        {"a folder",
         [](const Project&, const fs::path& file) {
             fs::remove(file);
             fs::create_directory(file);
         },
         unavailable},
        {"a pipe",
         [](const Project&, const fs::path& file) {
             // Opening a pipe for reading normally blocks until a writer appears, so this case
             // would hang if the retriever opened it like a plain file.
             fs::remove(file);
             ::mkfifo(file.c_str(), 0600);
         },
         unavailable},
        // The same bytes outside the project, reached through a link: never followed.
        {"a link out of the project",
         [](const Project& p, const fs::path& file) {
             const auto outside = p.temp().write("outside.py", parserSource);
             fs::remove(file);
             fs::create_symlink(outside, file);
         },
         unavailable},
        {"under a linked folder",
         [](const Project& p, const fs::path&) {
             const auto elsewhere = p.temp().path() / "elsewhere";
             // Moves the real folder out of the project and links it back in. The file itself is
             // no link, so every folder on the way to it has to be checked too.
             fs::rename(p.root() / "src", elsewhere);
             fs::create_directory_symlink(elsewhere, p.root() / "src");
         },
         unavailable},
        {"grown past the re-read limit",
         [](const Project&, const fs::path& file) {
             // One byte beyond the limit is the smallest size that must be turned away.
             fs::resize_file(file, HybridRAGRetriever::maximumRereadBytes + 1);
         },
         drifted},
    };
    for (const auto& c : cases) {
        // A new project for each case, because the changes destroy the file or its folder.
        Project project;
        const auto file = project.write("src/parser.py", parserSource);
        const auto snapshot = project.snapshot();
        c.change(project, file);
        const auto result = project.retrieve(planOf({"parse_tokens", "tokenizer"}), snapshot);
        EXPECT_TRUE(result.candidates.empty()) << c.name;
        EXPECT_EQ(result.diagnostics.degradedReasons, std::vector<std::string>{c.reason}) << c.name;
        EXPECT_EQ(result.diagnostics.status, RAGRetrievalStatus::incomplete) << c.name;
    }
}

TEST(HybridRAGRetriever, AChunkWhoseTextNoLongerMatchesIsExcludedWithItsLine) {
    Project project;
    project.write("src/parser.py", parserSource);
    auto snapshot = project.snapshot();
    for (auto& chunk : snapshot.chunks) {
        // Only the snapshot is altered. The file still matches its own fingerprint, so it passes
        // the first check and the chunk fails the second.
        if (chunk.startLine == 4) chunk.contentFingerprint = RAGDigest::of("older text");
    }
    const auto result = project.retrieve(planOf({"tokenizer"}), snapshot);
    EXPECT_EQ(result.diagnostics.degradedReasons, (std::vector<std::string>{"Chunk drift excluded: src/parser.py:4"}));
    // This chunk is reached only by expansion from the excluded one. It survives, since matching
    // and expansion work on the snapshot and a chunk that fails the check still serves as a seed.
    EXPECT_EQ(titles(result.candidates), (std::vector<std::string>{"src/parser.py:9-11"}));

    // A chunk that starts past the end of the file is passed over without a reason.
    for (auto& chunk : snapshot.chunks) {
        if (chunk.startLine != 4) continue;
        chunk.startLine = 40;
        chunk.endLine = 50;
    }
    EXPECT_EQ(project.retrieve(planOf({"tokenizer"}), snapshot).diagnostics.degradedReasons, noReasons());
}

TEST(HybridRAGRetriever, SecretsInAChunkAreRedactedAndSecretPathsInsideTheProjectRefused) {
    Project project;
    project.write("src/settings.py", "# settings\nAPI_KEY = \"sk-abcdefghijklmnopqrstuvwxyz0123456789\"\n");
    auto snapshot = project.snapshot();
    // The build leaves out a file with secret-shaped text, and a secret-bearing path; a snapshot made
    // before the secret was written, or by hand, may still name them.
    test::addFile(snapshot, project.root(), "src/settings.py");
    project.write("src/secret_settings.py", "# settings\n");
    test::addFile(snapshot, project.root(), "src/secret_settings.py");
    // Entries added by hand break the order that a built snapshot has, so it is restored before
    // use.
    test::sortAsStored(snapshot);

    const auto result = project.retrieve(planOf({"settings"}), snapshot);
    ASSERT_EQ(result.candidates.size(), 1u);
    const auto& evidence = result.candidates[0];
    EXPECT_EQ(evidence.redactionStatus, RedactionStatus::redacted);
    EXPECT_EQ(evidence.excerpt.find("sk-abcdef"), std::string::npos);
    EXPECT_NE(evidence.excerpt.find("[REDACTED]"), std::string::npos);
    // Tokens are counted after redaction, since the redacted text is what the evidence carries.
    EXPECT_EQ(evidence.tokenEstimate, RAGTokenEstimator::estimate(evidence.excerpt));
    // The fingerprint is still that of the indexed text.
    EXPECT_NE(evidence.contentFingerprint, sha256Hex(evidence.excerpt));
    // This file holds no secret. Its name alone is refused, and the outcome is reported in the
    // same words as for a file that is gone.
    EXPECT_EQ(result.diagnostics.degradedReasons,
              (std::vector<std::string>{"Indexed file became unavailable: src/secret_settings.py"}));
}

TEST(HybridRAGRetriever, AProjectUnderSecretLookingFoldersIsRetrievedNormally) {
    // The suspicious names belong to folders at or above the project root. Only the path inside
    // the project may be judged, or whole projects would vanish because of where they are kept.
    for (const auto* folder : {"secret-santa/project", "src/tokenizers", ".ssh-notes/id_rsa-work"}) {
        Project project{folder};
        project.write("src/parser.py", parserSource);
        const auto result = project.retrieve(planOf({"tokenizer"}), project.snapshot());
        EXPECT_EQ(result.candidates.size(), 2u) << folder;
        EXPECT_EQ(result.diagnostics.status, RAGRetrievalStatus::complete) << folder;
        // Checked besides the count, because a refused path would show up here as a reason.
        EXPECT_EQ(result.diagnostics.degradedReasons, noReasons()) << folder;
    }
}

TEST(HybridRAGRetriever, AFileWhosePathIsLongerThanPathMaxIsReadBackAsIndexed) {
    Project project;
    // A single open with the full path would fail with ENAMETOOLONG, so both the index build and
    // the re-read have to reach the file in shorter steps.
    const test::DeepFile deep(project.root(), "parser.py", parserSource);
    const auto snapshot = project.snapshot();
    ASSERT_EQ(snapshot.documents.size(), 1u);
    // The path is stored whole, which the retriever needs to find the file again.
    EXPECT_EQ(snapshot.documents[0].relativePath, deep.relativePath());
    EXPECT_EQ(snapshot.status, RAGRetrievalStatus::complete);

    const auto result = project.retrieve(planOf({"tokenizer"}), snapshot);
    EXPECT_EQ(result.diagnostics.degradedReasons, noReasons());
    EXPECT_EQ(result.diagnostics.status, RAGRetrievalStatus::complete);
    ASSERT_EQ(result.candidates.size(), 2u);
    EXPECT_EQ(result.candidates[0].excerpt,
              "def parse_tokens(text):\n    import tokenizer\n    return tokenizer.split(text)\n");
}

TEST(HybridRAGRetriever, ACrlfFileRetrievesLikeItsLfTwin) {
    std::string crlf;
    // Replaces each newline by a carriage return and newline and copies the other characters, so
    // the two files differ in nothing else.
    for (const char c : parserSource) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Project lf;
    lf.write("src/parser.py", parserSource);
    Project windows;
    windows.write("src/parser.py", crlf);
    const auto plan = planOf({"tokenizer"});
    const auto fromLf = lf.retrieve(plan, lf.snapshot());
    const auto fromCrlf = windows.retrieve(plan, windows.snapshot());
    ASSERT_EQ(fromCrlf.candidates.size(), 2u);
    EXPECT_EQ(titles(fromCrlf.candidates), titles(fromLf.candidates));
    for (std::size_t i = 0; i < 2; ++i) {
        // The excerpts are equal byte for byte, so the carriage returns are gone by the time
        // evidence is made.
        EXPECT_EQ(fromCrlf.candidates[i].excerpt, fromLf.candidates[i].excerpt);
        EXPECT_EQ(fromCrlf.candidates[i].scoreBreakdown, fromLf.candidates[i].scoreBreakdown);
    }
    // Converting the line endings must not look like a change to the file or to one of its chunks.
    EXPECT_EQ(fromCrlf.diagnostics.degradedReasons, noReasons());
}

TEST(HybridRAGRetriever, ChineseQueriesMatchThroughTheirNGrams) {
    Project project;
    project.write("docs/检索.md", "# 检索说明\n\n中文检索的索引与查询。\n");
    project.write("docs/other.md", "# Other\n\nnothing here\n");
    // Uses the real planner, because the n-grams are derived from the prompt there and `planOf`
    // leaves such lists empty.
    const auto plan = RAGQueryPlanner().plan("请改进中文检索", TaskType::documentation, project.root().string());
    // Guards the test: without n-grams an empty result would say nothing about the matching.
    ASSERT_FALSE(plan.chineseNGrams.empty());
    const auto result = project.retrieve(plan, project.snapshot());
    ASSERT_EQ(titles(result.candidates), (std::vector<std::string>{"docs/检索.md:1-4"}));
    const auto& evidence = result.candidates[0];
    EXPECT_EQ(evidence.retrievalChannels, (std::vector<Channel>{Channel::fullText, Channel::governance}));
    // 中文, 文检, 检索, 中文检 and 文检索 are terms of the section; the prompt's other pieces are not.
    EXPECT_EQ(evidence.matchReasons.front(), "5 query digest match(es)");
}

TEST(HybridRAGRetriever, KeepsTheEvidenceWithinTheTokenBudget) {
    Project project;
    // Two-digit numbers, so that every section has the same token estimate.
    for (int i = 10; i < 40; ++i) {
        std::string body = "# Section " + std::to_string(i) + "\n\n";
        for (int line = 0; line < 10; ++line)
            body += "budget words for the retrieval test line " + std::to_string(line) + "\n";
        project.write("notes/n" + std::to_string(i) + ".md", body);
    }
    const auto snapshot = project.snapshot();
    const auto plan = planOf({"budget"});
    const auto wide = project.retrieve(plan, snapshot);
    // All thirty sections match, so every limit seen below comes from the selection and not from
    // the search.
    ASSERT_EQ(wide.candidates.size(), 30u);
    // All found through one first channel: ceil(0.4 x 24) = 10 of them.
    EXPECT_EQ(wide.evidence.size(), 10u);
    // The estimate is the same for each section, so budgets can be given as multiples of it.
    const auto each = wide.candidates[0].tokenEstimate;

    // Room for five sections and one token more: the sixth does not fit, and the spare token stays
    // unused.
    const auto narrow = project.retrieve(plan, snapshot, project.options(each * 5 + 1));
    EXPECT_EQ(narrow.evidence.size(), 5u);
    EXPECT_EQ(narrow.diagnostics.usedTokens, each * 5);
    EXPECT_EQ(narrow.diagnostics.budgetUtilization, double(each * 5) / double(each * 5 + 1));
    // The counts describe the five chosen chunks and not the thirty candidates.
    EXPECT_EQ(narrow.diagnostics.channelCounts, (std::map<std::string, std::int64_t>{{"fullText", 5}}));

    auto zero = project.options();
    zero.tokenBudget = 0;
    const auto none = project.retrieve(plan, snapshot, zero);
    EXPECT_EQ(none.candidates.size(), 30u);
    EXPECT_TRUE(none.evidence.empty());
    // Reported as zero, since there is no budget to divide the used tokens by.
    EXPECT_EQ(none.diagnostics.budgetUtilization, 0);
    EXPECT_EQ(none.diagnostics.tokenBudget, 0);

    auto fewer = project.options();
    fewer.maximumFinalChunks = 5;
    // The share of one channel shrinks with the limit: 0.4 x 5 = 2, although five chunks would be
    // allowed and the budget has room.
    EXPECT_EQ(project.retrieve(plan, snapshot, fewer).evidence.size(), 2u);
}

TEST(HybridRAGRetriever, AnEmptyPlanFindsNothingAndReportsTheSnapshotsState) {
    Project project;
    project.write("src/parser.py", parserSource);
    auto snapshot = project.snapshot();
    auto result = project.retrieve(planOf({}), snapshot);
    EXPECT_TRUE(result.candidates.empty());
    EXPECT_EQ(result.diagnostics.status, RAGRetrievalStatus::complete);

    snapshot.status = RAGRetrievalStatus::incomplete;
    // Gives reasons 0 to 12 and then reason 0 again. At most twelve are passed on, so the last one
    // kept is number 11 and both the thirteenth and the repeat are dropped.
    for (int i = 0; i < 14; ++i) snapshot.degradedReasons.push_back("reason " + std::to_string(i % 13));
    result = project.retrieve(planOf({}), snapshot);
    EXPECT_EQ(result.diagnostics.status, RAGRetrievalStatus::incomplete);
    ASSERT_EQ(result.diagnostics.degradedReasons.size(), 12u);
    EXPECT_EQ(result.diagnostics.degradedReasons.back(), "reason 11");

    // An incomplete snapshot without reasons still makes the retrieval incomplete.
    snapshot.degradedReasons.clear();
    // This plan does find something, so the state comes from the snapshot and not from an empty
    // result.
    EXPECT_EQ(project.retrieve(planOf({"tokenizer"}), snapshot).diagnostics.status, RAGRetrievalStatus::incomplete);
}

TEST(HybridRAGRetriever, PostingsOfMissingChunksAreIgnoredAndEdgesOfMissingChunksMatchSilently) {
    Project project;
    project.write("src/parser.py", parserSource);
    auto snapshot = project.snapshot();
    // Digests in a snapshot are salted, so entries added by hand need the salt of that same
    // snapshot to match a query.
    const auto tokenizer = RAGDigest::salted(snapshot.salt, "tokenizer");
    const auto split = RAGDigest::salted(snapshot.salt, "split");
    const auto ghost = RAGDigest::of("ghost chunk");
    // The weight of 50 is large on purpose: if it leaked into a real chunk, the relevance checked
    // at the end would come out higher.
    snapshot.postings.push_back({tokenizer, ghost, 50, RAGPostingField::content});
    // Three edges for one digest and one for the other give the missing chunk its weight of 4. The
    // real chunk has two content terms and one import, which makes 3.
    for (int i = 0; i < 3; ++i) snapshot.edges.push_back({ghost, tokenizer, "import", 1});
    snapshot.edges.push_back({ghost, split, "import", 1});
    test::sortAsStored(snapshot);

    // The ghost matches both digests with weight 4 against the real chunk's 3: with room for one direct id it
    // takes the place and yields nothing.
    auto options = project.options();
    options.maximumCandidates = 1;
    // No expansion, so nothing else can fill the result once the single place is taken.
    options.expansionLimit = 0;
    const auto crowded = project.retrieve(planOf({"tokenizer", "split"}), snapshot, options);
    EXPECT_TRUE(crowded.candidates.empty());
    EXPECT_EQ(crowded.diagnostics.degradedReasons, noReasons());
    // The posting of the missing chunk added nothing to the real chunk's weight.
    const auto full = project.retrieve(planOf({"tokenizer", "split"}), snapshot);
    const auto* direct = titled(full.candidates, "src/parser.py:4-7");
    ASSERT_TRUE(direct);
    // Both digests are covered and the weight is 3, so the value is 0.75 + 0.25 x 0.375 = 0.84375.
    EXPECT_EQ(direct->scoreBreakdown->queryRelevance, std::min(1.0, 0.75 * 2 / 2 + 0.25 * std::min(1.0, 0.125 * 3)));
}

TEST(HybridRAGRetriever, UnsortedSnapshotListsGiveTheSameRetrieval) {
    Project project;
    project.write("src/parser.py", parserSource);
    project.write("src/app.json", "{\"parser\": \"tokenizer\"}\n");
    project.write("tests/test_parser.py", "def test_parse_tokens():\n    assert parse_tokens('a')\n");
    project.write("docs/parser.md", "# Parser\n\nUses the tokenizer.\n");
    const auto sorted = project.snapshot();
    auto shuffled = sorted;
    // A fixed seed, so that a failure can be repeated with the same order.
    std::mt19937 random(7);
    std::shuffle(shuffled.documents.begin(), shuffled.documents.end(), random);
    std::shuffle(shuffled.postings.begin(), shuffled.postings.end(), random);
    std::shuffle(shuffled.edges.begin(), shuffled.edges.end(), random);
    const auto plan = planOf({"tokenizer", "parser"}, {"parse_tokens"});
    const auto expected = project.retrieve(plan, sorted);
    const auto actual = project.retrieve(plan, shuffled);
    // Whole records are compared. Each retrieval has its own id counter starting at 1, so equal
    // content in an equal order gives equal ids.
    EXPECT_EQ(actual.candidates, expected.candidates);
    EXPECT_EQ(actual.evidence, expected.evidence);
    EXPECT_EQ(actual.diagnostics, expected.diagnostics);
}

TEST(HybridRAGRetriever, CheckingCandidatesOnManyThreadsGivesTheOneThreadResult) {
    Project project;
    for (int i = 0; i < 40; ++i) {
        project.write("src/m" + std::to_string(i) + ".py", "def handler_" + std::to_string(i) +
                                                               "():\n    return dispatch(" + std::to_string(i) +
                                                               ")\n\n" + "def dispatch_" + std::to_string(i) +
                                                               "():\n    return handler_" + std::to_string(i) + "()\n");
    }
    const auto snapshot = project.snapshot();
    // Drifted and vanished files among the candidates, so that reasons interleave with evidence.
    for (int i = 0; i < 40; i += 7) project.write("src/m" + std::to_string(i) + ".py", "changed\n");
    // With the six files rewritten above (0, 7, 14, 21, 28 and 35) this makes seven that no longer
    // match the index.
    fs::remove(project.root() / "src/m3.py");
    const auto plan = planOf({"dispatch", "return"});
    auto one = project.retriever();
    one.concurrency = 1;
    auto many = project.retriever();
    many.concurrency = 8;
    // Both retrievers read the same snapshot through one pointer, so they differ only in the
    // number of threads.
    const auto shared = std::make_shared<const RAGIndexSnapshot>(snapshot);
    const auto expected = one.retrieve(plan, shared, project.options());
    const auto actual = many.retrieve(plan, shared, project.options());
    // Covers candidates, evidence and diagnostics, so the order of results and reasons must not
    // depend on which thread finishes first.
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(expected.diagnostics.degradedReasons.size(), 7u);
    // The 33 files left unchanged have two matching functions each, which makes 66.
    EXPECT_EQ(expected.candidates.size(), 66u);
}

TEST(HybridRAGRetriever, OneIndexServesManyThreadsWithTheSingleThreadAnswer) {
    Project project;
    project.write("src/parser.py", parserSource);
    project.write("docs/parser.md", "# Parser\n\nUses the tokenizer.\n");
    // Built once and then only read, so that the threads below share its lookups and not just the
    // snapshot behind it.
    const RAGSnapshotIndex index(std::make_shared<const RAGIndexSnapshot>(project.snapshot()));
    auto retriever = project.retriever();
    // A constant id, because the usual counter would give every retrieval different ids and would
    // be changed by several threads at once.
    retriever.makeEvidenceID = [] { return Uuid(); };
    const auto plan = planOf({"tokenizer", "parser"}, {"parse_tokens"});
    const auto expected = retriever.retrieve(plan, index, project.options());
    // Without this, threads that all found nothing would agree with one another and the test would
    // prove little.
    ASSERT_FALSE(expected.evidence.empty());
    // One slot for each thread, so the counts need no lock.
    std::vector<int> mismatches(6, 0);
    {
        // A jthread joins when it is destroyed, so leaving this block waits for all of them before
        // the counts are read.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < mismatches.size(); ++t) {
            // The index is captured by value, since the loop goes on changing it while the threads
            // run.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 10; ++round) {
                    if (retriever.retrieve(plan, index, project.options()) != expected) ++mismatches[t];
                }
            });
        }
    }
    EXPECT_EQ(mismatches, std::vector<int>(6, 0));
}
