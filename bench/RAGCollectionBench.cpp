// One full evidence collection for an implementation task on the tree of the index benchmark (more than
// 10,000 indexable files, a git repository that scripts/setup makes in the tools folder), index build or
// refresh included, against what a developer would run by hand for the same task: `git status` and `rg`
// over the tree with the prompt's search terms. Measured cold (no stored index: the first build) and warm
// (a refresh), with a clean tree and with one changed file. Each measure runs in a process of its own, so
// that its peak memory is its own, in turn with the reference (A B A B); the minimum and median of each
// are printed with the ratio pair by pair.
//
//   retrieval_collection_bench [tree] [runs]
// The tree defaults to $TOLVARINE_INDEX_BENCH_TREE, else index-bench-tree in the tools folder.
#include "SpawnedMeasure.hpp"

#include "context/PromptPrivacy.hpp"
#include "evidence/RAGCollector.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/Text.hpp"
#include "retrieval/RAGQueryPlanner.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::bench;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view prompt =
    "Fix JSONDecoder.raw_decode in python/json/decoder.py so that the error for a trailing comma reports "
    "its line and column";
constexpr TaskType taskType = TaskType::implementation;

RAGCollector collector(const std::string& codexHome) {
    return RAGCollector(std::make_shared<ProcessRunner>(), SecretRedactor(), ContextRanker(), HarnessAdapter{},
                        MemorySessionRetriever::forCodexHome(codexHome),
                        LongTermContextRetriever::forCodexHome(codexHome), ProjectFileScanner(SecretRedactor(), 2'000),
                        KnowledgeExcerptSelector(), LocalSQLiteStore::ragIndexStoreOpener());
}

RAGCollectionOptions options(const std::string& database) {
    RAGCollectionOptions options;
    options.tokenBudget = 12'000;
    options.maxFileEvidence = 8;
    options.maxMemoryEvidence = 3;
    options.maxGovernanceEvidence = 4;
    options.maxHistoricalEvidence = 3;
    options.includeSessionMetadata = true;
    options.includeWorkspaceGovernance = true;
    options.includeConversationHistory = true;
    options.indexDatabasePath = database;
    return options;
}

// What a collection found, without what differs on every run: equal lines before and after a change to
// the collector show the change kept its results.
void printSummary(const RAGCollectionResult& result) {
    // Not the scores, nor the order: freshness falls with the time of the run, which can swap two close
    // items.
    std::vector<std::string> items;
    for (const auto& item : result.evidence) {
        items.push_back(item.title + "\n" + item.excerpt + "\n" + std::to_string(item.tokenEstimate) + "\n");
    }
    std::sort(items.begin(), items.end());
    std::string described;
    for (const auto& item : items) described += item;
    const auto& diagnostics = result.diagnostics;
    std::printf("  %zu documents, %lld candidates, %lld final items, %lld of %lld tokens, status %s\n",
                result.snapshot->documents.size(), static_cast<long long>(diagnostics.candidateCount),
                static_cast<long long>(diagnostics.finalCount), static_cast<long long>(diagnostics.usedTokens),
                static_cast<long long>(diagnostics.tokenBudget), enumString(diagnostics.status).c_str());
    for (const auto& reason : diagnostics.degradedReasons) std::printf("  degraded: %s\n", reason.c_str());
    std::printf("  final evidence fingerprint %s\n", PromptPrivacy::fingerprint(described).c_str());
    for (const auto& item : result.evidence) std::printf("    %s\n", item.title.c_str());
}

// "collect": one collection; "summary": one collection that prints what it found.
int runOperation(const std::string& name, const std::string& tree, const std::string& database,
                 const std::string& codexHome) {
    const auto result = collector(codexHome).collectDetailed(prompt, taskType, tree, options(database));
    if (name == "summary") printSummary(result);
    return 0;
}

Measure collection(const std::string& name, const std::string& tree, const std::string& database,
                   const std::string& codexHome) {
    return spawned({"/proc/self/exe", "--run", name, tree, database, codexHome});
}

// `git status` and a fixed-string, case-insensitive `rg` of the plan's terms, as a developer would.
std::string referenceLine(const std::string& tree) {
    std::string line = "{ git status --short --branch && rg --no-config -i -F -c";
    for (const auto& term : RAGQueryPlanner().plan(prompt, taskType, tree).terms) line += " -e '" + term + "'";
    // rg exits with 1 when nothing matched, which is no failure here.
    return line + " . ; test $? -le 1; }";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--run") return runOperation(argv[2], argv[3], argv[4], argv[5]);
    const std::string tree = argc > 1 ? argv[1] : defaultBenchmarkTree();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (!fs::is_directory(fs::path(tree) / ".git")) {
        std::printf("No benchmark tree at %s: run scripts/setup first.\n", tree.c_str());
        return 0;
    }
    // One changed file: a function appended to the module the prompt names, put back afterwards.
    const auto changedFile = fs::path(tree) / "python" / "json" / "decoder.py";
    const auto original = requiredFileText(changedFile);
    const auto writeFile = [&](const std::string& text) { std::ofstream(changedFile, std::ios::binary) << text; };

    const fs::path work = fs::temp_directory_path() / ("tolvarine-collection-bench-" + std::to_string(::getpid()));
    const auto codexHome = (work / "codex").string();
    fs::create_directories(codexHome);
    const auto database = (work / "tolvarine.sqlite").string();

    std::printf("Tree %s\nPrompt (%s): %s\n", tree.c_str(), enumString(taskType).c_str(), std::string(prompt).c_str());
    std::printf("Reference: %s\n", referenceLine(tree).c_str());
    std::fflush(stdout);
    collection("summary", tree, database, codexHome);
    std::fflush(stdout);

    const auto reference = [&] { return command(tree, referenceLine(tree)); };
    const std::string referenceName = "git status + rg of the prompt's terms";
    std::printf("\n");
    printHeads("Clean tree (" + std::to_string(runs) + " runs each, in turn)");
    printComparison(referenceName, "collection, cold (index built)", alternated(runs, reference, [&] {
                        fs::remove(database);
                        return collection("collect", tree, database, codexHome);
                    }));
    printComparison(referenceName, "collection, warm (index refreshed)",
                    alternated(runs, reference, [&] { return collection("collect", tree, database, codexHome); }));

    std::printf("\n");
    printHeads("One file changed (" + std::to_string(runs) + " runs each, in turn)");
    printComparison(
        referenceName, "collection, warm (index refreshed)",
        alternated(
            runs, reference, [&] { return collection("collect", tree, database, codexHome); },
            [&](int run) {
                writeFile(original + "\ndef trailing_comma_column_" + std::to_string(run) + "(doc):\n    return doc\n");
            }));
    std::printf("\nWith the changed file:\n");
    collection("summary", tree, database, codexHome);
    writeFile(original);
    fs::remove_all(work);
    return 0;
}
