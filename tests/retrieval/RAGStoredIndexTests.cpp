/*
 * Compares two ways of answering a retrieval plan: from a whole index snapshot held in memory, and
 * from an index stored in SQLite whose postings and edges are read by key. The usual path builds
 * an index through a coordinator, stores it, then runs the same plans over both forms and expects
 * equal plans, candidates, evidence and diagnostics. A fixed clock and freshly counted evidence
 * ids keep the two runs comparable. Other tests damage the stored records, make the keyed reads
 * throw, or turn the database back to an older table layout before the next update.
 */
#include "retrieval/HybridRAGRetriever.hpp"
#include "retrieval/RAGEvalCorpus.hpp"
#include "retrieval/RAGIndexCoordinator.hpp"
#include "retrieval/RAGQueryPlanner.hpp"
#include "store/LocalSQLiteStore.hpp"

#include "FixedClock.hpp"
#include "OlderIndexLayout.hpp"
#include "TemporaryDirectory.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include "TestPaths.hpp"

using namespace tolvarine;
namespace fs = std::filesystem;

namespace {

// Both sides of a comparison read this one instant, so nothing that depends on the time can make
// their answers differ.
constexpr Date storedIndexNow = Date{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};

// A retriever on a fixed clock whose evidence ids count up from 1 anew for each one made.
HybridRAGRetriever countingRetriever(const Clock& clock) {
    // The count lives behind a shared pointer because the callable may be copied along with the
    // retriever: copies go on with one sequence, while a new call of this function starts another.
    auto counter = std::make_shared<int>(0);
    HybridRAGRetriever made{SecretRedactor(), RAGReranker::make(0.8), &clock, {}};
    made.makeEvidenceID = [counter] {
        std::array<std::uint8_t, 16> bytes{};
        // The increment must stay in the first of these two statements, since the next one reads
        // the count already raised. The first id ends in bytes 0 and 1, the 256th in 1 and 0.
        bytes[14] = static_cast<std::uint8_t>(++*counter >> 8);
        bytes[15] = static_cast<std::uint8_t>(*counter);
        return Uuid(bytes);
    };
    return made;
}

// Every call makes a new coordinator, so the tests pass an index from one step to the next by the
// database path alone.
RAGIndexCoordinator storingCoordinator(const std::string& database) {
    return RAGIndexCoordinator(database, SecretRedactor(), RAGIndexLimits::standard(),
                               LocalSQLiteStore::ragIndexStoreOpener());
}

// Everything a retrieval answers but the snapshot object it answered from.
void expectSameRetrieval(const RAGRetrievalResult& a, const RAGRetrievalResult& b, const std::string& what) {
    // EXPECT rather than ASSERT, so that one mismatch still lets the other parts be compared;
    // `what` tells which plan a failure belongs to.
    EXPECT_EQ(a.plan, b.plan) << what;
    EXPECT_EQ(a.candidates, b.candidates) << what;
    EXPECT_EQ(a.evidence, b.evidence) << what;
    EXPECT_EQ(a.diagnostics, b.diagnostics) << what;
}

// Each plan retrieved from the whole stored snapshot in memory and from the stored index read by key.
void expectTheStoreAnswersAsMemory(const std::string& projectRoot, const std::string& database,
                                   const std::vector<RAGQueryPlan>& plans) {
    const test::FixedClock clock{storedIndexNow};
    const auto whole = storingCoordinator(database).storedSnapshot();
    // A failed ASSERT returns from this helper before `whole` is dereferenced below, but the test
    // that called it carries on.
    ASSERT_TRUE(whole);
    const RAGSnapshotIndex memory(std::make_shared<const RAGIndexSnapshot>(*whole));
    const auto stored = storingCoordinator(database).storedIndex();
    ASSERT_NE(stored, nullptr);
    // These two checks keep the comparison honest: the stored index carries no postings or edges
    // in its snapshot, so what it finds through them has to come from reads by key.
    EXPECT_TRUE(stored->readsByKey());
    EXPECT_TRUE(stored->snapshot().postings.empty() && stored->snapshot().edges.empty());
    const auto options = RAGRetrievalOptions::make(projectRoot, std::nullopt, 4000, 1000, 24, 12);
    // Two empty answers are equal too, so the candidates are summed over all plans and must not
    // come to zero. A single plan may still find nothing.
    std::size_t found = 0;
    for (const auto& plan : plans) {
        // Each retrieval gets its own retriever, so both number their evidence from 1. One
        // retriever for both would carry the count over and give the same evidence different ids.
        const auto fromMemory = countingRetriever(clock).retrieve(plan, memory, options);
        const auto fromStore = countingRetriever(clock).retrieve(plan, *stored, options);
        expectSameRetrieval(fromMemory, fromStore, plan.terms.empty() ? "(no terms)" : plan.terms.front());
        found += fromStore.candidates.size();
    }
    EXPECT_GT(found, 0u);
}

}  // namespace

// The plans come from the planner here, so the shapes compared are those it derives from the
// corpus queries and task types, not hand-picked ones.
TEST(RAGStoredIndex, TheEvaluationCorpusIsAnsweredFromTheStoreAsFromTheWholeSnapshot) {
    const std::string fixture = test::fixturesDirectory() + "/retrieval-eval";
    test::TemporaryDirectory data;
    const auto database = (data.path() / "tolvarine.sqlite").string();
    storingCoordinator(database).update(fixture, true);
    std::vector<RAGQueryPlan> plans;
    for (const auto& evalCase : RAGEvalCorpus::fixedCases()) {
        plans.push_back(RAGQueryPlanner().plan(evalCase.query, evalCase.taskType, fixture));
    }
    expectTheStoreAnswersAsMemory(fixture, database, plans);
}

TEST(RAGStoredIndex, SymbolsImportsTestsConfigurationAndPathHintsAreAnsweredFromTheStoreAsFromMemory) {
    test::TemporaryDirectory project;
    // The word `tokenizer` is an import here, a file name, a JSON key, a word in the Markdown and
    // a module path in app.ts, so one term can lead to several kinds of record.
    project.write("src/parser.py",
                  "import os\n\n\ndef parse_tokens(text):\n    import tokenizer\n    return tokenizer.split(text)\n\n"
                  "class QueryParser:\n    def run(self):\n        return parse_tokens(\"query\")\n");
    project.write("src/tokenizer.py", "def split(text):\n    return text.split()\n");
    project.write("tests/test_parser.py",
                  "from src.parser import parse_tokens\n\ndef test_parse_tokens():\n    assert parse_tokens('a b')\n");
    project.write("src/config.json", "{\"tokenizer\": \"simple\"}\n");
    project.write("docs/parsing.md", "# Parsing\nThe parser calls parse_tokens on the tokenizer.\n");
    project.write("web/app.ts",
                  "import { split } from './tokenizer';\nexport function run() {\n  return split('a');\n}\n");
    test::TemporaryDirectory data;
    const auto database = (data.path() / "tolvarine.sqlite").string();
    storingCoordinator(database).update(project.string(), false);

    // Only terms, symbols and path hints vary between the plans; the other arguments are the same
    // for all.
    const auto plan = [](std::vector<std::string> terms, std::vector<std::string> symbols,
                         std::vector<std::string> hints) {
        return RAGQueryPlan::make("fingerprint", TaskType::implementation, std::move(terms), {}, std::move(symbols),
                                  std::move(hints), {}, {}, {}, 0, false);
    };
    // The plans go from a bare term to a symbol, a directory hint, a hint naming one file, a hint
    // with no terms at all, and a term found in none of the project's files.
    expectTheStoreAnswersAsMemory(project.string(), database,
                                  {
                                      plan({"tokenizer"}, {}, {}),
                                      plan({"parse_tokens"}, {"parse_tokens"}, {}),
                                      plan({"split", "os"}, {"split"}, {"src/"}),
                                      plan({"query", "parser"}, {"QueryParser"}, {"tests/test_parser.py"}),
                                      plan({}, {}, {"docs/"}),
                                      plan({"nothing_matches_this"}, {}, {}),
                                  });
}

TEST(RAGStoredIndex, PostingsAndEdgesOfMissingChunksOrRepeatedKeysReadByKeyAnswerAsInMemory) {
    test::TemporaryDirectory project;
    project.write("src/a.py", "import helper\n\ndef first():\n    return helper.value\n");
    test::TemporaryDirectory data;
    const auto database = (data.path() / "tolvarine.sqlite").string();
    auto snapshot = storingCoordinator(database).rebuild(project.string());
    // A posting and edges naming a chunk the index does not hold, as a damaged store might.
    const auto ghost = RAGDigest::of("ghost chunk");
    // Postings hold salted digests of terms, so the digest must use this snapshot's own salt; with
    // another salt the query for `helper` would never meet the records added below.
    const auto helper = RAGDigest::salted(snapshot.salt, "helper");
    snapshot.postings.push_back({helper, ghost, 5, RAGPostingField::content});
    snapshot.edges.push_back({ghost, helper, "import", 1});
    // And a second posting of a term and chunk under another field, which the index never writes.
    const auto first = std::find_if(snapshot.postings.begin(), snapshot.postings.end(),
                                    [&](const RAGIndexPosting& posting) { return posting.termDigest == helper; });
    // The ghost posting carries the same digest but sits at the end of the list, so the search
    // meets a posting from the build before it.
    ASSERT_NE(first, snapshot.postings.end());
    // The chunk id is read while the argument is built, before the vector can grow. The push may
    // then invalidate `first`, so the iterator must not be used after this line.
    snapshot.postings.push_back({helper, first->chunkID, 1, RAGPostingField::definition});
    snapshot.edges.push_back({ghost, RAGDigest::salted(snapshot.salt, "value"), "import", 1});
    // The altered snapshot is written straight to the store; another build by a coordinator would
    // start from the project files and lose the added records.
    LocalSQLiteStore(database).replaceRAGIndexSnapshot(snapshot);
    const auto plan = RAGQueryPlan::make("fingerprint", TaskType::implementation, {"helper", "value"}, {}, {}, {}, {},
                                         {}, {}, 0, false);
    expectTheStoreAnswersAsMemory(project.string(), database, {plan});
}

TEST(RAGStoredIndex, PostingsThatCannotBeReadLeaveADegradedReasonAndTheRestOfTheAnswer) {
    test::TemporaryDirectory project;
    project.write("src/a.py", "def first():\n    return 'tokenizer'\n");
    project.write("README.md", "# Read me\nAbout src/a.py\n");
    const auto whole = std::make_shared<const RAGIndexSnapshot>(
        RAGIndexCoordinator(std::nullopt, SecretRedactor(), RAGIndexLimits::standard()).rebuild(project.string()));

    // Both lookups throw, standing in for a store that opens but fails on reading.
    class Unreadable final : public RAGKeyedIndexRecords {
    public:
        std::vector<RAGIndexPosting> postings(const RAGDigest&) const override {
            throw std::runtime_error("disk I/O error");
        }
        std::vector<RAGStructureEdge> edgesTo(const RAGDigest&) const override {
            throw std::runtime_error("disk I/O error");
        }
    };
    // Chunks and documents stay while postings and edges go, the same shape a stored index has, so
    // the throwing records are the only source left for them.
    auto head = *whole;
    head.postings.clear();
    head.edges.clear();
    const RAGSnapshotIndex index(std::make_shared<const RAGIndexSnapshot>(head), std::make_shared<Unreadable>());
    const test::FixedClock clock{storedIndexNow};
    const auto plan = RAGQueryPlan::make("fingerprint", TaskType::implementation, {"tokenizer"}, {}, {}, {"README.md"},
                                         {}, {}, {}, 0, false);
    const auto result = countingRetriever(clock).retrieve(
        plan, index, RAGRetrievalOptions::make(project.string(), std::nullopt, 4000, 1000, 24, 12));
    EXPECT_EQ(result.diagnostics.status, RAGRetrievalStatus::incomplete);
    // The whole list is compared: the reason must stand there exactly once, however many lookups
    // threw, and without the text of the exception.
    EXPECT_EQ(result.diagnostics.degradedReasons,
              std::vector<std::string>{std::string(HybridRAGRetriever::unreadableIndexReason)});
    // The path hint needs no posting: its chunk is still found.
    ASSERT_EQ(result.candidates.size(), 1u);
    // The file has two lines of text, but the range ends at 3 because the empty piece after the
    // last newline counts as a line.
    EXPECT_EQ(result.candidates.front().title, "README.md:1-3");
}

TEST(RAGStoredIndex, AStoreOfTheOlderTableLayoutIsBuiltAgainByTheNextUpdateWithTheReasonAndAnswersAsBefore) {
    const std::string fixture = test::fixturesDirectory() + "/retrieval-eval";
    test::TemporaryDirectory data;
    const auto database = (data.path() / "tolvarine.sqlite").string();
    const auto built = storingCoordinator(database).update(fixture, false);
    std::vector<RAGQueryPlan> plans;
    for (const auto& evalCase : RAGEvalCorpus::fixedCases()) {
        plans.push_back(RAGQueryPlanner().plan(evalCase.query, evalCase.taskType, fixture));
    }
    const test::FixedClock clock{storedIndexNow};
    const auto options = RAGRetrievalOptions::make(fixture, std::nullopt, 4000, 1000, 24, 12);
    // The index is opened anew on each call, so the same lambda shows the database as it is before
    // the conversion and again after the rebuild.
    const auto answers = [&] {
        std::vector<RAGRetrievalResult> results;
        const auto stored = storingCoordinator(database).storedIndex();
        for (const auto& plan : plans) results.push_back(countingRetriever(clock).retrieve(plan, *stored, options));
        return results;
    };
    const auto before = answers();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    const int converted = sqlite3_exec(db, test::olderIndexLayoutScript().c_str(), nullptr, nullptr, nullptr);
    // Closed before the result is asserted, so a failed script does not leave the connection open,
    // and before the next update opens the same file.
    sqlite3_close(db);
    ASSERT_EQ(converted, SQLITE_OK);

    const auto rebuilt = storingCoordinator(database).update(fixture, false);
    EXPECT_TRUE(rebuilt.stored);
    EXPECT_EQ(rebuilt.snapshot->degradedReasons,
              std::vector<std::string>{std::string(LocalSQLiteStore::olderIndexLayoutReason)});
    EXPECT_EQ(rebuilt.snapshot->status, built.snapshot->status);
    EXPECT_EQ(rebuilt.snapshot->documents, built.snapshot->documents);
    const auto after = answers();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t index = 0; index < after.size(); ++index) {
        // Evidence can be compared with its ids because every plan was answered by a retriever
        // counting from 1; candidates are compared by number only.
        EXPECT_EQ(after[index].evidence, before[index].evidence) << index;
        EXPECT_EQ(after[index].candidates.size(), before[index].candidates.size()) << index;
    }
    // The reason belongs to the build that dropped the index: the next refresh has none.
    EXPECT_TRUE(storingCoordinator(database).update(fixture, false).snapshot->degradedReasons.empty());
}
