#include "evidence/RAGCollector.hpp"

#include "ForeignOwnerGitRunner.hpp"
#include "ScratchGitRepository.hpp"
#include "TemporaryDirectory.hpp"

#include "evidence/GitStateCommand.hpp"
#include "foundation/Paths.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/Text.hpp"
#include "retrieval/RAGIndexCoordinator.hpp"
#include "retrieval/RAGQueryPlanner.hpp"
#include "retrieval/RAGTokenEstimator.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace tolvarine;
using tolvarine::test::ScratchGitRepository;
using tolvarine::test::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

using TitleSet = std::set<std::string>;

const std::string splitterSource = R"(def split_terms(text):
    """Split text into lower-cased search terms."""
    return [word.lower() for word in text.split()]


def keep_digits(word):
    return "".join(ch for ch in word if ch.isalnum())
)";

// The Codex home, the index database and the collector of one test; the project is the test's own.
class RAGCollectorTest : public ::testing::Test {
protected:
    TemporaryDirectory data;
    fs::path codexHome = data.path() / "codex";
    std::string database = (data.path() / "tolvarine.sqlite").string();

    RAGCollector collector(std::shared_ptr<ProcessRunning> runner = std::make_shared<ProcessRunner>()) const {
        return RAGCollector(std::move(runner), SecretRedactor(), ContextRanker(), HarnessAdapter{},
                            MemorySessionRetriever::forCodexHome(codexHome),
                            LongTermContextRetriever::forCodexHome(codexHome),
                            ProjectFileScanner(SecretRedactor(), 2'000), KnowledgeExcerptSelector(),
                            LocalSQLiteStore::ragIndexStoreOpener());
    }

    // Every source switched on, with a budget that holds everything a small project gives.
    RAGCollectionOptions options(std::int64_t tokenBudget = 50'000) const {
        RAGCollectionOptions options;
        options.tokenBudget = tokenBudget;
        options.maxFileEvidence = 8;
        options.maxMemoryEvidence = 2;
        options.maxGovernanceEvidence = 4;
        options.maxHistoricalEvidence = 2;
        options.includeSessionMetadata = true;
        options.includeWorkspaceGovernance = true;
        options.includeConversationHistory = true;
        options.indexDatabasePath = database;
        return options;
    }

    std::optional<RAGIndexSnapshot> storedIndex() const {
        return RAGIndexCoordinator(database, SecretRedactor(), RAGCollector::indexLimits,
                                   LocalSQLiteStore::ragIndexStoreOpener())
            .storedSnapshot();
    }

    // The index a collection returns is the one stored, without the postings and edges, which stay in the
    // store (and without the chunks when retrieval did not read it).
    void expectStoredIndexIs(const RAGIndexSnapshot& returned) const {
        auto stored = storedIndex();
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->postings.empty());
        EXPECT_TRUE(returned.postings.empty() && returned.edges.empty());
        stored->postings.clear();
        stored->edges.clear();
        if (returned.chunks.empty()) stored->chunks.clear();
        EXPECT_EQ(*stored, returned);
    }
};

const ContextEvidence* titled(const std::vector<ContextEvidence>& items, std::string_view title) {
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const ContextEvidence& item) { return item.title == title; });
    return found == items.end() ? nullptr : &*found;
}

TitleSet titlesLabelled(const std::vector<ContextEvidence>& items, std::string_view label) {
    TitleSet titles;
    for (const auto& item : items) {
        if (item.source.label == label) titles.insert(item.title);
    }
    return titles;
}

TitleSet gitTitleSet(const std::vector<ContextEvidence>& items) {
    TitleSet titles;
    for (const auto& item : items) {
        if (item.title.starts_with("Git "))
            titles.insert(item.title.starts_with("Git diff: ") ? "Git diff:" : item.title);
    }
    return titles;
}

// Everything a collection shows: titles, excerpts, paths and commands.
std::string shownText(const RAGCollectionResult& result) {
    std::string text;
    for (const auto& item : result.evidence) {
        text += item.title + "\n" + item.excerpt + "\n" + item.source.path.value_or("") + "\n" +
                item.source.command.value_or("") + "\n";
    }
    for (const auto& reason : result.diagnostics.degradedReasons) text += reason + "\n";
    return text;
}

// The diagnostics' sums, recounted from the final evidence.
void expectConsistentDiagnostics(const RAGCollectionResult& result, std::int64_t tokenBudget) {
    const auto& diagnostics = result.diagnostics;
    std::int64_t used = 0;
    std::map<std::string, std::int64_t> channels;
    for (const auto& item : result.evidence) {
        EXPECT_EQ(item.tokenEstimate, RAGTokenEstimator::estimate(item.excerpt)) << item.title;
        EXPECT_FALSE(item.retrievalChannels.empty()) << item.title;
        EXPECT_TRUE(item.scoreBreakdown.has_value()) << item.title;
        used += item.tokenEstimate;
        for (const auto channel : item.retrievalChannels) ++channels[enumString(channel)];
    }
    EXPECT_LE(result.evidence.size(), 24u);
    EXPECT_EQ(diagnostics.finalCount, static_cast<std::int64_t>(result.evidence.size()));
    EXPECT_GE(diagnostics.candidateCount, diagnostics.finalCount);
    EXPECT_EQ(diagnostics.usedTokens, used);
    EXPECT_LE(used, std::max<std::int64_t>(tokenBudget, 0));
    EXPECT_EQ(diagnostics.tokenBudget, std::max<std::int64_t>(tokenBudget, 1));
    EXPECT_DOUBLE_EQ(diagnostics.budgetUtilization,
                     static_cast<double>(used) / static_cast<double>(std::max<std::int64_t>(tokenBudget, 1)));
    EXPECT_EQ(diagnostics.channelCounts, channels);
    EXPECT_EQ(diagnostics.indexFingerprint, result.snapshot->fingerprint);
}

// A project with guidance, a governed document, a Swift package file and Python sources, committed, then
// one source changed in the working tree.
void writeSplitterProject(const ScratchGitRepository& repository) {
    repository.write("AGENTS.md", "# Agents\n\nRun the tokenizer tests before every commit.\n");
    repository.write("docs/CHANGELOG.md", "## 0.2\n\nThe tokenizer keeps digits in search terms.\n");
    repository.write("Package.swift", "// swift-tools-version:5.9\nlet package = Package(name: \"Demo\")\n");
    repository.write("src/splitter.py", splitterSource);
    repository.write("src/unrelated.py", "def render_banner():\n    return 'hello'\n");
    repository.commitAll("Tokenizer");
    repository.write("src/splitter.py", splitterSource + "\n\ndef split_digits(text):\n    return list(text)\n");
}

TEST_F(RAGCollectorTest, CollectsAnImplementationTaskFromEverySourceAndStoresTheIndex) {
    const ScratchGitRepository repository;
    writeSplitterProject(repository);
    data.write("codex/memories/MEMORY.md", "The tokenizer keeps digits since the March release.\n");
    data.write("codex/sessions/2026/03/rollout-1.jsonl", "{}\n");

    const std::string prompt = "Make split_terms in src/splitter.py keep digits";
    const auto result = collector().collectDetailed(prompt, TaskType::implementation, repository.path(), options());

    EXPECT_EQ(result.plan, RAGQueryPlanner().plan(prompt, TaskType::implementation, repository.string()));
    ASSERT_NE(result.snapshot, nullptr);
    EXPECT_EQ(result.snapshot->status, RAGRetrievalStatus::complete);
    EXPECT_FALSE(result.snapshot->chunks.empty());
    expectStoredIndexIs(*result.snapshot);
    EXPECT_EQ(result.diagnostics.status, RAGRetrievalStatus::complete);
    EXPECT_EQ(result.diagnostics.scannedFileCount, result.snapshot->scannedFileCount);
    expectConsistentDiagnostics(result, 50'000);

    // An index chunk of the file the prompt names, and the hunk of its change.
    const auto retrieved = std::find_if(result.evidence.begin(), result.evidence.end(), [](const auto& item) {
        return item.sourceLocation && item.sourceLocation->relativePath == "src/splitter.py" &&
               item.source.label != "Git diff hunk";
    });
    ASSERT_NE(retrieved, result.evidence.end());
    EXPECT_TRUE(contains(retrieved->excerpt, "def split_terms"));
    const auto hunk = std::find_if(result.evidence.begin(), result.evidence.end(), [](const auto& item) {
        return item.title.starts_with("Git diff: src/splitter.py:");
    });
    ASSERT_NE(hunk, result.evidence.end());
    EXPECT_TRUE(contains(hunk->excerpt, "+def split_digits(text):"));
    EXPECT_EQ(hunk->scoreBreakdown->total, 0.83);

    const auto* status = titled(result.evidence, "Git status");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(contains(status->excerpt, "M src/splitter.py"));
    EXPECT_EQ(status->retrievalChannels, std::vector<RAGRetrievalChannel>{RAGRetrievalChannel::gitDiffHunk});
    EXPECT_EQ(gitTitleSet(result.evidence),
              (TitleSet{"Git status", "Git diff stat", "Git diff:", "Git changed files"}));

    // The fixed files: a root file is a current fact, a file under docs/ governed documentation.
    EXPECT_EQ(titlesLabelled(result.evidence, "workspace file"),
              (TitleSet{"AGENTS.md", "docs/CHANGELOG.md", "Package.swift"}));
    const auto* agents = titled(result.evidence, "AGENTS.md");
    EXPECT_EQ(agents->source.path, repository.string() + "/AGENTS.md");
    EXPECT_EQ(agents->source.trustTier, TrustTier::currentFileFact);
    EXPECT_EQ(agents->retrievalChannels, std::vector<RAGRetrievalChannel>{RAGRetrievalChannel::fullText});
    EXPECT_TRUE(contains(agents->excerpt, "Run the tokenizer tests"));
    const auto* changelog = titled(result.evidence, "docs/CHANGELOG.md");
    EXPECT_EQ(changelog->source.trustTier, TrustTier::governedDocumentation);
    EXPECT_EQ(changelog->retrievalChannels, std::vector<RAGRetrievalChannel>{RAGRetrievalChannel::governance});

    const std::string projectName = repository.path().filename().string();
    EXPECT_NE(titled(result.evidence, "Workspace governance: " + projectName + "/AGENTS.md"), nullptr);
    EXPECT_NE(titled(result.evidence, "Harness detection"), nullptr);
    EXPECT_NE(titled(result.evidence, "Local memory: MEMORY.md"), nullptr);
    EXPECT_NE(titled(result.evidence, "Recent Codex sessions"), nullptr);
    EXPECT_NE(titled(result.evidence, "Historical conversation summary: MEMORY.md"), nullptr);

    // A refresh of the unchanged project stores the same index; the sources left out stay out.
    auto without = options();
    without.includeWorkspaceGovernance = without.includeConversationHistory = without.includeSessionMetadata = false;
    without.maxMemoryEvidence = 0;
    const auto second = collector().collectDetailed(prompt, TaskType::implementation, repository.path(), without);
    EXPECT_EQ(second.snapshot->fingerprint, result.snapshot->fingerprint);
    EXPECT_EQ(second.snapshot->salt, result.snapshot->salt);
    for (const auto& item : second.evidence) {
        EXPECT_FALSE(item.title.starts_with("Workspace governance: ") || item.title.starts_with("Historical ") ||
                     item.title.starts_with("Local memory: ") || item.title == "Recent Codex sessions")
            << item.title;
    }
    EXPECT_EQ(collector().collect(prompt, TaskType::implementation, repository.path(), without).size(),
              second.evidence.size());
}

// A repository git will not read leaves the context without its git state, says why first, and is never
// complete; git's error and usage texts are no evidence.
TEST_F(RAGCollectorTest, ARepositoryGitRefusesOrNoRepositoryIsSaidAndNeverIndexedAsEvidence) {
    const ScratchGitRepository repository;
    writeSplitterProject(repository);
    // A file the index skips travels with the diagnostics.
    repository.write("data/huge.txt", std::string(600'000, 'h'));
    const TemporaryDirectory plain;
    plain.write("src/splitter.py", splitterSource);
    const std::string prompt = "Make split_terms in src/splitter.py keep digits";

    struct Case {
        std::string name;
        std::shared_ptr<ProcessRunning> runner;
        fs::path folder;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"owned by another user", std::make_shared<test::ForeignOwnerGitRunner>(), repository.path(),
         std::string(GitRepositoryProblem::notTrustedPrefix) + fs::canonical(repository.path()).string()},
        {"no repository", std::make_shared<ProcessRunner>(), plain.path(),
         std::string(GitRepositoryProblem::notRepositoryMessage)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(database);
        const auto result = collector(c.runner).collectDetailed(prompt, TaskType::implementation, c.folder, options());
        EXPECT_TRUE(gitTitleSet(result.evidence).empty());
        const auto shown = lowercased(shownText(result));
        for (const auto* gitText : {"usage:", "fatal:", "dubious", "--no-index"}) {
            EXPECT_FALSE(contains(shown, gitText)) << gitText;
        }
        EXPECT_EQ(result.diagnostics.status, RAGRetrievalStatus::incomplete);
        ASSERT_FALSE(result.diagnostics.degradedReasons.empty());
        EXPECT_EQ(result.diagnostics.degradedReasons.front(), c.reason);
        EXPECT_EQ(result.snapshot->status, RAGRetrievalStatus::complete) << "the index itself is whole";
        EXPECT_NE(titled(result.evidence, "Harness detection"), nullptr) << "the other sources still count";
        expectConsistentDiagnostics(result, 50'000);
    }

    // Read by its owner, the same repository is complete, with its git state and the file the index skipped.
    fs::remove(database);
    const auto owned = collector().collectDetailed(prompt, TaskType::implementation, repository.path(), options());
    EXPECT_EQ(owned.diagnostics.status, RAGRetrievalStatus::complete);
    EXPECT_TRUE(owned.diagnostics.degradedReasons.empty());
    EXPECT_EQ(gitTitleSet(owned.evidence), (TitleSet{"Git status", "Git diff stat", "Git diff:", "Git changed files"}));
    EXPECT_EQ(owned.diagnostics.skippedFileCount, 1);
    EXPECT_EQ(owned.diagnostics.skippedFiles,
              (std::vector<RAGSkippedFile>{{"data/huge.txt", RAGSkipReason::tooLarge}}));
}

TEST_F(RAGCollectorTest, EachTaskTypeReadsItsFixedFilesAndGitState) {
    const ScratchGitRepository repository;
    const TitleSet governance{"AGENTS.md",
                              "CLAUDE.md",
                              ".claude/CLAUDE.md",
                              "PROJECT_CONTEXT.md",
                              "CODING_RULES.md",
                              "TASK_TEMPLATE.md",
                              "docs/product-requirements.md",
                              "docs/technical-solution.md",
                              "docs/CHANGELOG.md",
                              "docs/project-metadata.json"};
    for (const auto& path : governance) repository.write(path, "Guidance of " + path + "\n");
    repository.write("docs/project-metadata.json", R"({"currentVersion": "1.0"})");
    // Every further fixed path of any task type but one, which a task simply goes without.
    for (const auto* path : {"Package.swift", "docs/version-history.md", "scripts/check-docs-governance.mjs",
                             "docs/user-manual.md", "docs/ui-design-guidelines.md"}) {
        repository.write(path, std::string("Contents of ") + path + "\n");
    }
    repository.commitAll("Fixed files");

    const auto with = [&](std::initializer_list<const char*> more) {
        TitleSet titles = governance;
        titles.insert(more.begin(), more.end());
        return titles;
    };
    const TitleSet allGit{"Git status", "Git diff stat", "Git changed files"};
    const struct {
        TaskType type;
        TitleSet files;
        TitleSet git;
        bool probe;
    } cases[] = {
        {TaskType::question, governance, {"Git status"}, false},
        {TaskType::planning, governance, allGit, false},
        {TaskType::implementation, with({"Package.swift"}), allGit, false},
        {TaskType::review, with({"Package.swift"}), allGit, false},
        {TaskType::release, with({"docs/version-history.md", "scripts/check-docs-governance.mjs", "Package.swift"}),
         allGit, true},
        {TaskType::documentation,
         with({"docs/user-manual.md", "docs/ui-design-guidelines.md", "docs/version-history.md"}), allGit, false},
    };
    auto bare = options();
    bare.includeWorkspaceGovernance = bare.includeConversationHistory = bare.includeSessionMetadata = false;
    for (const auto& [type, files, git, probe] : cases) {
        SCOPED_TRACE(enumString(type));
        // A prompt that matches nothing in the index leaves the fixed sources alone in the ranking.
        const auto result = collector().collectDetailed("zzqx", type, repository.path(), bare);
        EXPECT_EQ(titlesLabelled(result.evidence, "workspace file"), files);
        EXPECT_EQ(gitTitleSet(result.evidence), git);
        const auto* missing = titled(result.evidence, "Live health probe");
        EXPECT_EQ(missing != nullptr, probe);
        if (probe) {
            EXPECT_EQ(missing->excerpt,
                      "No liveHealthURL/liveHealthURLs value is configured in docs/project-metadata.json.");
        }
        expectConsistentDiagnostics(result, bare.tokenBudget);
    }
}

TEST_F(RAGCollectorTest, TheBudgetBoundsTheFinalEvidenceAndUtilisationIsMeasuredAgainstIt) {
    const ScratchGitRepository repository;
    writeSplitterProject(repository);
    const std::string prompt = "Make split_terms in src/splitter.py keep digits";
    const auto whole = collector().collectDetailed(prompt, TaskType::implementation, repository.path(), options());

    for (const std::int64_t budget : {120, 40}) {
        SCOPED_TRACE(budget);
        const auto result =
            collector().collectDetailed(prompt, TaskType::implementation, repository.path(), options(budget));
        expectConsistentDiagnostics(result, budget);
        EXPECT_FALSE(result.evidence.empty());
        EXPECT_LT(result.evidence.size(), whole.evidence.size());
    }
    // No budget: retrieval and the utilisation work with 1, the final ranking with nothing.
    for (const std::int64_t budget : {0, -5}) {
        const auto result =
            collector().collectDetailed(prompt, TaskType::implementation, repository.path(), options(budget));
        EXPECT_TRUE(result.evidence.empty());
        EXPECT_EQ(result.diagnostics.tokenBudget, 1);
        EXPECT_EQ(result.diagnostics.budgetUtilization, 0);
        EXPECT_GT(result.diagnostics.candidateCount, 0);
    }
}

TEST_F(RAGCollectorTest, AnItemWhoseKeyCameBeforeIsDroppedAndTheFirstOneStays) {
    const ScratchGitRepository repository;
    writeSplitterProject(repository);
    const std::string prompt = "Make split_terms in src/splitter.py keep digits";
    const auto first = collector().collectDetailed(prompt, TaskType::implementation, repository.path(), options());
    const auto chunk = std::find_if(first.evidence.begin(), first.evidence.end(), [](const auto& item) {
        return item.sourceLocation && item.source.label != "Git diff hunk";
    });
    ASSERT_NE(chunk, first.evidence.end());

    const auto note = [](std::string title, std::optional<std::string> path, std::optional<std::string> command,
                         std::optional<std::string> fingerprint) {
        ContextEvidence item;
        item.id = Uuid::random();
        item.title = std::move(title);
        item.excerpt = "Approved: split_terms keeps digits.";
        item.source = {"knowledge", std::move(path), std::move(command), currentDate(), TrustTier::approvedKnowledge};
        item.contentFingerprint = std::move(fingerprint);
        return item;
    };
    auto sameChunk = note("Same chunk", std::nullopt, std::nullopt, std::nullopt);
    sameChunk.sourceLocation = chunk->sourceLocation;
    const auto statusCommand = "/usr/bin/env " + join(GitStateCommand::status().command, " ");
    auto withOptions = options();
    withOptions.approvedKnowledgeEvidence = {
        sameChunk,
        note("Card with the status command", std::nullopt, statusCommand, std::nullopt),
        note("Card A", "/cards/a.md", std::nullopt, "f1"),
        note("Card A again", "/cards/a.md", std::nullopt, "f1"),
        note("Card B", "/cards/a.md", std::nullopt, "f2"),
        note("Card without path", std::nullopt, std::nullopt, std::nullopt),
    };
    const auto result = collector().collectDetailed(prompt, TaskType::implementation, repository.path(), withOptions);

    // Three cards are new (A, B and the one without a path); the status card takes the place of the git
    // status that came after it.
    EXPECT_EQ(result.diagnostics.candidateCount, first.diagnostics.candidateCount + 3);
    EXPECT_EQ(titled(result.evidence, "Same chunk"), nullptr);
    EXPECT_EQ(titled(result.evidence, "Card A again"), nullptr);
    EXPECT_EQ(titled(result.evidence, "Git status"), nullptr);
    for (const auto* title : {"Card with the status command", "Card A", "Card B", "Card without path"}) {
        const auto* card = titled(result.evidence, title);
        ASSERT_NE(card, nullptr) << title;
        EXPECT_EQ(card->retrievalChannels, std::vector<RAGRetrievalChannel>{RAGRetrievalChannel::approvedKnowledge});
        EXPECT_EQ(card->scoreBreakdown->channelConfidence, 0.70);
    }
    expectConsistentDiagnostics(result, 50'000);
}

TEST(RAGCollectorEvidenceKey, TakesTheFirstRuleThatApplies) {
    ContextEvidence item;
    item.id = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(RAGCollector::evidenceKey(item), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    item.source.path = "/p/a.md";
    EXPECT_EQ(RAGCollector::evidenceKey(item), "/p/a.md:0F8FAD5B-D9CB-469F-A165-70867728950E");
    item.contentFingerprint = "abc";
    EXPECT_EQ(RAGCollector::evidenceKey(item), "/p/a.md:abc");
    item.source.command = "/usr/bin/env git status";
    EXPECT_EQ(RAGCollector::evidenceKey(item), "/usr/bin/env git status");
    item.sourceLocation = RAGSourceLocation{"src/a.py", 3, 12, "def"};
    EXPECT_EQ(RAGCollector::evidenceKey(item), "src/a.py:3:12:def");
}

TEST(RAGCollectorScore, ScoresAnItemWithoutOneOnTheScaleOfIndexChunks) {
    const auto item = [](std::string excerpt, TrustTier tier, bool stale = false) {
        ContextEvidence evidence;
        evidence.title = "Note";
        evidence.excerpt = std::move(excerpt);
        evidence.source.trustTier = tier;
        evidence.stale = stale;
        return evidence;
    };
    const struct {
        ContextEvidence evidence;
        std::vector<std::string> terms;
        RAGRetrievalChannel channel;
        double relevance, confidence, trust, freshness;
    } cases[] = {
        // No term matches: no relevance.
        {item("Nothing here", TrustTier::currentFileFact), {"parser"}, RAGRetrievalChannel::fullText, 0, 0.72, 1, 1},
        // Six occurrences count as four: 24 + 16 + 6.
        {item("PARSER parser parser parser parser parser", TrustTier::gitDiffOrRuntime),
         {"parser"},
         RAGRetrievalChannel::gitDiffHunk,
         0.46,
         0.98,
         0.84,
         1},
        // The term is searched as written in lower-cased text, so a capitalised symbol never matches;
        // the title is searched too.
        {item("Parser.reset clears it", TrustTier::governedDocumentation),
         {"Parser.reset", "note"},
         RAGRetrievalChannel::governance,
         0.32,
         0.82,
         0.68,
         1},
        {item("a b", TrustTier::localMemory, true), {}, RAGRetrievalChannel::localMemory, 0, 0.58, 0.36, 0.45},
        {item("a b", TrustTier::externalResearch), {}, RAGRetrievalChannel::fullText, 0, 0.72, 0.2, 1},
        {item("a b", TrustTier::historicalSession, true),
         {},
         RAGRetrievalChannel::historicalDecision,
         0,
         0.52,
         0.04,
         0.45},
        // Long matches: 3 x 24 + 3 x 4 + 24 is above 100 and stops at 1.
        {item("abcdefghijklmnopqrstuvwxyz0 bbbbbbbbbbbb ccccccccc", TrustTier::approvedKnowledge),
         {"abcdefghijklmnopqrstuvwxyz0", "bbbbbbbbbbbb", "ccccccccc"},
         RAGRetrievalChannel::approvedKnowledge,
         1,
         0.70,
         0.52,
         1},
    };
    for (const auto& [evidence, terms, channel, relevance, confidence, trust, freshness] : cases) {
        SCOPED_TRACE(evidence.excerpt);
        const auto scored = RAGCollector::scored(evidence, terms);
        EXPECT_EQ(scored.retrievalChannels, std::vector<RAGRetrievalChannel>{channel});
        EXPECT_EQ(scored.tokenEstimate, RAGTokenEstimator::estimate(evidence.excerpt));
        ASSERT_TRUE(scored.scoreBreakdown);
        const auto& score = *scored.scoreBreakdown;
        EXPECT_DOUBLE_EQ(score.queryRelevance, relevance);
        EXPECT_DOUBLE_EQ(score.channelConfidence, confidence);
        EXPECT_NEAR(score.sourceTrust, trust, 1e-12);
        EXPECT_DOUBLE_EQ(score.freshness, freshness);
        EXPECT_DOUBLE_EQ(score.structuralDistance, 1);
        EXPECT_NEAR(score.total, 0.45 * relevance + 0.15 * confidence + 0.15 * trust + 0.10 * freshness + 0.15, 1e-12);
    }

    // A score and channels already given are kept; the token estimate is always the retrieval one.
    auto hunk = item("+ changed line", TrustTier::gitDiffOrRuntime);
    hunk.retrievalChannels = {RAGRetrievalChannel::symbolReference};
    hunk.scoreBreakdown = RAGScoreBreakdown{0.7, 0.98, 1, 1, 1, 0.83};
    hunk.tokenEstimate = 999;
    const auto kept = RAGCollector::scored(hunk, {"changed"});
    EXPECT_EQ(kept.scoreBreakdown, hunk.scoreBreakdown);
    EXPECT_EQ(kept.retrievalChannels, hunk.retrievalChannels);
    EXPECT_EQ(kept.tokenEstimate, RAGTokenEstimator::estimate("+ changed line"));
}

TEST_F(RAGCollectorTest, APlanOverrideIsUsedOnlyForTheSamePrompt) {
    const ScratchGitRepository repository;
    writeSplitterProject(repository);
    repository.write("src/zebra_stripes.py", "def paint_zebra_stripes():\n    return 'zebra'\n");
    repository.commitAll("Zebra");
    const std::string prompt = "Make split_terms keep digits";
    const auto fresh = RAGQueryPlanner().plan(prompt, TaskType::implementation, repository.string());

    auto widened = fresh;
    widened.terms.push_back("zebra");
    widened.usedLocalExpansion = true;
    auto otherPrompt = RAGQueryPlanner().plan("Paint the zebra", TaskType::implementation, repository.string());
    otherPrompt.terms.push_back("zebra");

    const auto zebra = [](const RAGCollectionResult& result) {
        return std::any_of(result.evidence.begin(), result.evidence.end(), [](const auto& item) {
            return item.sourceLocation && item.sourceLocation->relativePath == "src/zebra_stripes.py";
        });
    };
    auto withOverride = options();
    withOverride.queryPlanOverride = widened;
    const auto used = collector().collectDetailed(prompt, TaskType::implementation, repository.path(), withOverride);
    EXPECT_EQ(used.plan, widened);
    EXPECT_TRUE(zebra(used));

    withOverride.queryPlanOverride = otherPrompt;
    const auto ignored = collector().collectDetailed(prompt, TaskType::implementation, repository.path(), withOverride);
    EXPECT_EQ(ignored.plan, fresh);
    EXPECT_FALSE(zebra(ignored));
}

TEST_F(RAGCollectorTest, AnIndexThatCannotBeStoredLeavesAnEmptySnapshotAndTheOtherSources) {
    const ScratchGitRepository repository;
    writeSplitterProject(repository);
    // The database would have to live below a regular file.
    const auto blocker = data.write("ghp_abcdefghijklmnopqrstuvwxyz0123456789", "not a folder");
    auto withOptions = options();
    withOptions.indexDatabasePath = (blocker / "tolvarine.sqlite").string();

    const auto result = collector().collectDetailed("Make split_terms keep digits", TaskType::implementation,
                                                    repository.path(), withOptions);
    ASSERT_NE(result.snapshot, nullptr);
    EXPECT_TRUE(result.snapshot->documents.empty());
    EXPECT_EQ(result.snapshot->status, RAGRetrievalStatus::incomplete);
    ASSERT_EQ(result.snapshot->degradedReasons.size(), 1u);
    const auto& reason = result.snapshot->degradedReasons.front();
    EXPECT_TRUE(reason.starts_with(RAGCollector::indexFailurePrefix)) << reason;
    EXPECT_LE(graphemeCount(reason), RAGCollector::indexFailurePrefix.size() + RAGCollector::indexFailureCharacters);
    EXPECT_FALSE(contains(shownText(result), "ghp_abcdefghijklmnopqrstuvwxyz0123456789"));

    EXPECT_EQ(result.diagnostics.status, RAGRetrievalStatus::incomplete);
    EXPECT_EQ(result.diagnostics.degradedReasons.front(), reason);
    EXPECT_NE(titled(result.evidence, "Git status"), nullptr);
    EXPECT_NE(titled(result.evidence, "AGENTS.md"), nullptr);
    expectConsistentDiagnostics(result, withOptions.tokenBudget);
}

TEST_F(RAGCollectorTest, AProjectUnderAFolderNamedLikeASecretKeepsItsEvidence) {
    for (const auto* parent : {"secret-santa", "tokenizers", ".envs"}) {
        SCOPED_TRACE(parent);
        const ScratchGitRepository repository(std::string(parent) + "/demo");
        writeSplitterProject(repository);
        const auto result = collector().collectDetailed("Make split_terms keep digits", TaskType::implementation,
                                                        repository.path(), options());
        EXPECT_EQ(titlesLabelled(result.evidence, "workspace file"),
                  (TitleSet{"AGENTS.md", "docs/CHANGELOG.md", "Package.swift"}));
        EXPECT_NE(titled(result.evidence, "Workspace governance: demo/AGENTS.md"), nullptr);
        EXPECT_TRUE(std::any_of(result.evidence.begin(), result.evidence.end(), [](const auto& item) {
            return item.sourceLocation && item.sourceLocation->relativePath == "src/splitter.py" &&
                   item.source.label != "Git diff hunk";
        }));
        EXPECT_EQ(result.diagnostics.status, RAGRetrievalStatus::complete);
    }
}

TEST_F(RAGCollectorTest, HostileFilesNeitherHangNorCrashNorLeak) {
    const ScratchGitRepository repository;
    writeSplitterProject(repository);
    TemporaryDirectory outside;
    const std::string canary = "outside-canary-4711";
    const auto outsideNote = outside.write("notes.md", canary + " tokenizer digits\n");
    const auto outsideMetadata =
        outside.write("metadata.json", R"({"liveHealthURL": "http://127.0.0.1:9/)" + canary + "\"}");

    // A pipe no one writes, links out of the project (also a linked folder), a file over every cap, binary
    // files, and a secret in a guidance file.
    ASSERT_EQ(::mkfifo((repository.path() / "CLAUDE.md").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((repository.path() / "src/pipe.py").c_str(), 0600), 0);
    fs::create_symlink(outsideNote, repository.path() / "PROJECT_CONTEXT.md");
    fs::create_symlink(outsideNote, repository.path() / "src/linked.py");
    fs::create_directories(repository.path() / ".claude");
    fs::create_directory_symlink(outside.path(), repository.path() / ".claude/linked");
    fs::create_symlink(outside.path() / "notes.md", repository.path() / ".claude/CLAUDE.md");
    fs::create_symlink(outsideMetadata, repository.path() / "docs/project-metadata.json");
    fs::create_directory_symlink(repository.path(), repository.path() / "src/loop");
    repository.write("CODING_RULES.md", std::string(RAGCollector::maximumFixedFileBytes + 1, 'a'));
    repository.write("TASK_TEMPLATE.md", "Template \xff\xfe tokenizer\n");
    repository.write("docs/technical-solution.md", std::string("tokenizer\0digits\n", 17));
    repository.write("AGENTS.md", "Deploy the splitter with token=ghp_abcdefghijklmnopqrstuvwxyz0123456789\n");
    repository.write("src/huge.py", std::string(600'000, '#'));

    for (const auto type : {TaskType::implementation, TaskType::release}) {
        SCOPED_TRACE(enumString(type));
        const auto result = collector().collectDetailed("Make split_terms keep the tokenizer digits", type,
                                                        repository.path(), options());
        const auto shown = shownText(result);
        EXPECT_FALSE(contains(shown, canary));
        EXPECT_FALSE(contains(shown, "ghp_abcdefghijklmnopqrstuvwxyz0123456789"));
        const auto files = titlesLabelled(result.evidence, "workspace file");
        for (const auto* absent : {"CLAUDE.md", "PROJECT_CONTEXT.md", ".claude/CLAUDE.md", "CODING_RULES.md",
                                   "TASK_TEMPLATE.md", "docs/technical-solution.md", "docs/project-metadata.json"}) {
            EXPECT_EQ(files.count(absent), 0u) << absent;
        }
        const auto* agents = titled(result.evidence, "AGENTS.md");
        ASSERT_NE(agents, nullptr);
        EXPECT_EQ(agents->redactionStatus, RedactionStatus::redacted);
        // The metadata is a link: release evidence treats it as missing and probes nothing.
        EXPECT_EQ(titled(result.evidence, "Live health probe"), nullptr);
        for (const auto& document : result.snapshot->documents) {
            EXPECT_FALSE(document.relativePath.starts_with("src/loop/") || document.relativePath == "src/pipe.py" ||
                         document.relativePath == "src/linked.py" || document.relativePath.starts_with(".claude/"))
                << document.relativePath;
        }
        expectConsistentDiagnostics(result, options().tokenBudget);
    }
}

// The real runner, which asks the collection to stop as its `stopAt`-th command starts.
class StoppingRunner final : public ProcessRunning {
public:
    StoppingRunner(std::stop_source& source, int stopAt) : m_source(source), m_stopAt(stopAt) {}
    using ProcessRunning::run;
    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                      std::stop_token stop) override {
        commands.push_back(arguments.empty() ? executable : join(arguments, " "));
        if (static_cast<int>(commands.size()) == m_stopAt) m_source.request_stop();
        return m_runner.run(executable, arguments, workingDirectory, options, stop);
    }
    std::vector<std::string> commands;

private:
    ProcessRunner m_runner;
    std::stop_source& m_source;
    int m_stopAt;
};

TEST_F(RAGCollectorTest, AStoppedCollectionStartsNothingMoreAndKeepsNoEvidence) {
    const ScratchGitRepository repository;
    writeSplitterProject(repository);
    const std::string prompt = "Make split_terms keep digits";

    // Stopped before it began: the index build ends at its first entry and stores nothing.
    {
        std::stop_source source;
        source.request_stop();
        auto runner = std::make_shared<StoppingRunner>(source, 0);
        const auto result = collector(runner).collectDetailed(prompt, TaskType::implementation, repository.path(),
                                                              options(), source.get_token());
        EXPECT_TRUE(result.evidence.empty());
        EXPECT_TRUE(runner->commands.empty());
        EXPECT_EQ(result.diagnostics.status, RAGRetrievalStatus::incomplete);
        EXPECT_EQ(result.diagnostics.degradedReasons,
                  std::vector<std::string>{std::string(RAGCollector::stoppedReason)});
        EXPECT_TRUE(result.snapshot->documents.empty());
        EXPECT_EQ(storedIndex(), std::nullopt);
    }
    // Stopped while the second git command runs: it is ended, and nothing after it starts.
    {
        std::stop_source source;
        auto runner = std::make_shared<StoppingRunner>(source, 2);
        const auto result = collector(runner).collectDetailed(prompt, TaskType::implementation, repository.path(),
                                                              options(), source.get_token());
        EXPECT_EQ(runner->commands.size(), 2u);
        EXPECT_TRUE(result.evidence.empty());
        EXPECT_EQ(result.diagnostics.finalCount, 0);
        EXPECT_GT(result.diagnostics.candidateCount, 0);
        EXPECT_EQ(result.diagnostics.degradedReasons.back(), RAGCollector::stoppedReason);
        expectStoredIndexIs(*result.snapshot);
    }
}

TEST(RAGCollectionOptions, LeftOutFieldsAreNoneAndEveryFieldCountsForEquality) {
    RAGCollectionOptions options;
    options.tokenBudget = 100;
    EXPECT_EQ(options.indexDatabasePath, std::nullopt);
    EXPECT_EQ(options.taskID, std::nullopt);
    EXPECT_EQ(options.queryPlanOverride, std::nullopt);
    auto more = options;
    more.approvedKnowledgeEvidence.emplace_back();
    EXPECT_NE(more, options);

    ContextEvidence a;
    a.title = "a";
    ContextEvidence b;
    b.title = "b";
    const auto snapshot = std::make_shared<const RAGIndexSnapshot>();
    const RAGCollectionResult ab{{a, b}, {}, snapshot, {}};
    const RAGCollectionResult ba{{b, a}, {}, snapshot, {}};
    EXPECT_NE(ab, ba);
    EXPECT_EQ(ab, (RAGCollectionResult{{a, b}, {}, snapshot, {}}));
}

}  // namespace
