// Planning, retrieval and reranking of 20 fixed prompts over a real tree, beside `rg -i -w` searching the
// same tree for the same terms: with the index in memory, and with the stored index read first. The
// tree is the index benchmark's (more than 10,000 files, which scripts/setup makes in the tools folder),
// else the system's Python standard library copied into a temporary folder; its index is built once by
// the index coordinator and stored in a temporary database.
#include "foundation/Crypto.hpp"
#include "foundation/ProcessRunner.hpp"
#include "retrieval/HybridRAGRetriever.hpp"
#include "retrieval/RAGIndexCoordinator.hpp"
#include "retrieval/RAGQueryPlanner.hpp"

#include "BenchSupport.hpp"
#include "SpawnedMeasure.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tolvarine;
namespace fs = std::filesystem;

constexpr std::array<const char*, 20> prompts{
    "Fix the JSONDecodeError raised by `json.decoder` when parsing nested arrays in json/decoder.py",
    "How does asyncio schedule callbacks on the event loop with call_soon and call_later?",
    "Add a timeout parameter to `subprocess.run` and kill the child process when it expires",
    "Why does `pathlib.Path.resolve` follow symlinks on a missing file? strict mode",
    "The email header folding in email/_header_value_parser.py breaks long encoded words",
    "RotatingFileHandler.doRollover loses records when the log file is renamed by another process",
    "http.client HTTPResponse reading chunked transfer encoding with a trailer",
    "unittest.mock patch.object with autospec does not check the signature of class methods",
    "csv DictReader restkey and restval when a row has more fields than the header",
    "sqlite3 Connection row_factory and Row objects keyed by column name",
    "zipfile ZIP64 extension for archives over 4 GiB, error: BadZipFile",
    "tarfile extractall with the data filter refuses absolute paths and links outside the destination",
    "concurrent.futures ThreadPoolExecutor shutdown with cancel_futures while work items are queued",
    "argparse subparsers with required=True and dest, error message when the command is missing",
    "dataclasses field default_factory with frozen=True and __post_init__",
    "re module compile cache: _MAXCACHE and purge behaviour with many patterns",
    "shutil.copytree with dirs_exist_ok and symlinks=True copying a tree onto itself",
    "datetime.fromisoformat parsing of timezone offsets and the Z suffix",
    "typing.get_type_hints resolving forward references in nested classes",
    "修复 json 解码器在解析嵌套数组时的错误，并检查 decoder 模块",
};

// The index benchmark's tree, else the newest /usr/lib/python3.N copied without its symbolic links into a
// temporary folder; its snapshot, stored in a temporary folder removed at exit, and its lookups.
class Corpus {
public:
    Corpus() {
        std::error_code error;
        std::string pattern = (fs::temp_directory_path() / "tolvarine-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        m_folder = pattern;
        m_database = (m_folder / "tolvarine.sqlite").string();
        std::optional<fs::path> source;
        const fs::path tree = bench::defaultBenchmarkTree();
        if (fs::is_directory(tree / ".git", error)) {
            m_root = tree;
        } else {
            std::vector<fs::path> folders;
            for (const auto& entry : fs::directory_iterator("/usr/lib", error)) {
                const auto name = entry.path().filename().string();
                if (name.starts_with("python3.") && entry.is_directory()) folders.push_back(entry.path());
            }
            if (folders.empty()) return;
            m_root = m_folder / "stdlib";
            source = *std::max_element(folders.begin(), folders.end());
            fs::copy(*source, m_root, fs::copy_options::recursive | fs::copy_options::skip_symlinks, error);
            if (error) return;
        }
        // A database named by $TOLVARINE_SEARCH_BENCH_DATABASE keeps the index, and with it its salt, from one
        // run to the next, so that the result fingerprints of two builds of the program can be compared.
        if (const char* kept = std::getenv("TOLVARINE_SEARCH_BENCH_DATABASE"); kept != nullptr && !source) {
            m_database = kept;
            if (auto stored = LocalSQLiteStore(m_database).loadRAGIndexSnapshot()) {
                m_index =
                    std::make_unique<RAGSnapshotIndex>(std::make_shared<const RAGIndexSnapshot>(std::move(*stored)));
                plan();
                return;
            }
        }
        auto snapshot =
            RAGIndexCoordinator(std::nullopt, SecretRedactor(), RAGIndexLimits::standard()).rebuild(m_root.string());
        // For a copy, the installed files' dates, not the copy's, so that freshness and with it every score
        // is the same in every run.
        for (auto& document : snapshot.documents) {
            if (!source) break;
            const auto written = fs::last_write_time(*source / document.relativePath, error);
            if (error) continue;
            document.modifiedAt =
                std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::file_clock::to_sys(written));
        }
        LocalSQLiteStore(m_database).replaceRAGIndexSnapshot(snapshot);
        m_index = std::make_unique<RAGSnapshotIndex>(std::make_shared<const RAGIndexSnapshot>(std::move(snapshot)));
        plan();
    }
    ~Corpus() {
        std::error_code error;
        if (!m_folder.empty()) fs::remove_all(m_folder, error);
    }

    bool ready() const { return m_index != nullptr; }
    std::string root() const { return m_root.string(); }
    const std::string& database() const { return m_database; }
    const RAGSnapshotIndex& index() const { return *m_index; }
    const std::vector<RAGQueryPlan>& plans() const { return m_plans; }

private:
    void plan() {
        const RAGQueryPlanner planner;
        for (const auto* prompt : prompts) m_plans.push_back(planner.plan(prompt, TaskType::implementation, root()));
    }

    fs::path m_folder;
    fs::path m_root;
    std::string m_database;
    std::unique_ptr<RAGSnapshotIndex> m_index;
    std::vector<RAGQueryPlan> m_plans;
};

const Corpus& corpus() {
    static const Corpus instance;
    return instance;
}

// A fixed "now" for freshness.
class BenchClock final : public Clock {
public:
    Date now() const override { return Date{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}}; }
};

// The settings of the task evidence collection, with evidence ids that count up so that ties fall the
// same way in every run.
HybridRAGRetriever retriever() {
    static const BenchClock clock;
    HybridRAGRetriever retriever{SecretRedactor(), RAGReranker::make(0.8), &clock, {}};
    auto counter = std::make_shared<std::uint64_t>(0);
    retriever.makeEvidenceID = [counter] {
        std::array<std::uint8_t, 16> bytes{};
        const auto value = ++*counter;
        for (int k = 0; k < 8; ++k) bytes[15 - k] = static_cast<std::uint8_t>(value >> (8 * k));
        return Uuid(bytes);
    };
    return retriever;
}

RAGRetrievalOptions options() {
    return RAGRetrievalOptions::make(corpus().root(), std::nullopt, 10'800, 1000, 24, 12);
}

// What must stay the same when the retrieval is made faster: every candidate and the final evidence with
// their scores, and the diagnostics, for all 20 prompts.
std::string resultFingerprint(const RAGSnapshotIndex& index) {
    Sha256Hasher hasher;
    const auto settings = options();
    for (const auto& plan : corpus().plans()) {
        const auto result = retriever().retrieve(plan, index, settings);
        for (const auto* list : {&result.candidates, &result.evidence}) {
            for (const auto& item : *list) {
                hasher.update(item.title + "\n" + item.excerpt + "\n");
                char total[64];
                std::snprintf(total, sizeof total, "%a %a\n", item.scoreBreakdown->total,
                              item.scoreBreakdown->queryRelevance);
                hasher.update(std::string(total));
                for (const auto channel : item.retrievalChannels) hasher.update(enumName(channel));
                for (const auto& reason : item.matchReasons) hasher.update(reason);
            }
            hasher.update("|");
        }
        hasher.update(json::encode(result.diagnostics).dump());
    }
    return hexLower(hasher.finish()).substr(0, 16);
}

void PlanRetrieveRerank(benchmark::State& state) {
    if (!corpus().ready()) return state.SkipWithError("no benchmark tree and no Python standard library");
    const RAGQueryPlanner planner;
    const auto settings = options();
    std::int64_t candidates = 0;
    std::int64_t evidence = 0;
    for (auto _ : state) {
        candidates = evidence = 0;
        auto search = retriever();
        search.concurrency = static_cast<std::size_t>(state.range(0));
        for (const auto* prompt : prompts) {
            const auto plan = planner.plan(prompt, TaskType::implementation, settings.projectRoot);
            const auto result = search.retrieve(plan, corpus().index(), settings);
            candidates += result.diagnostics.candidateCount;
            evidence += result.diagnostics.finalCount;
        }
    }
    const auto& snapshot = corpus().index().snapshot();
    state.counters["files"] = static_cast<double>(snapshot.documents.size());
    state.counters["chunks"] = static_cast<double>(snapshot.chunks.size());
    state.counters["postings"] = static_cast<double>(snapshot.postings.size());
    state.counters["candidates"] = static_cast<double>(candidates);
    state.counters["evidence"] = static_cast<double>(evidence);
    state.counters["peakMB"] = bench::peakResidentMegabytes();
    state.SetLabel((state.range(0) == 1 ? "one thread, results " : "all threads, results ") +
                   resultFingerprint(corpus().index()));
}

// The 20 prompts planned and answered from an index: the number of final evidence items.
std::int64_t planAndRetrieveAll(const RAGSnapshotIndex& index) {
    const RAGQueryPlanner planner;
    const auto settings = options();
    auto search = retriever();
    std::int64_t evidence = 0;
    for (const auto* prompt : prompts) {
        const auto plan = planner.plan(prompt, TaskType::implementation, settings.projectRoot);
        evidence += search.retrieve(plan, index, settings).diagnostics.finalCount;
    }
    return evidence;
}

// The stored index as a collection opens it: its documents and chunks read, its postings and edges read
// by key for each plan's digests.
std::shared_ptr<const RAGSnapshotIndex> openStoredIndex() {
    return RAGIndexCoordinator(corpus().database(), SecretRedactor(), RAGIndexLimits::standard(),
                               LocalSQLiteStore::ragIndexStoreOpener())
        .storedIndex();
}

// The same, with the whole stored index read first and its lookups built.
void LoadStoredIndexPlanRetrieveRerank(benchmark::State& state) {
    if (!corpus().ready()) return state.SkipWithError("no benchmark tree and no Python standard library");
    std::int64_t evidence = 0;
    for (auto _ : state) {
        auto stored = LocalSQLiteStore(corpus().database()).loadRAGIndexSnapshot();
        evidence = planAndRetrieveAll(RAGSnapshotIndex(std::make_shared<const RAGIndexSnapshot>(std::move(*stored))));
    }
    state.counters["evidence"] = static_cast<double>(evidence);
    state.counters["peakMB"] = bench::peakResidentMegabytes();
}

// The same, from the stored index opened as a collection opens it.
void OpenStoredIndexPlanRetrieveRerank(benchmark::State& state) {
    if (!corpus().ready()) return state.SkipWithError("no benchmark tree and no Python standard library");
    std::int64_t evidence = 0;
    for (auto _ : state) evidence = planAndRetrieveAll(*openStoredIndex());
    state.counters["evidence"] = static_cast<double>(evidence);
    state.counters["peakMB"] = bench::peakResidentMegabytes();
    state.SetLabel("results " + resultFingerprint(*openStoredIndex()));
}

// The lookups built once per snapshot, which every retrieval from it shares.
void BuildSnapshotLookups(benchmark::State& state) {
    if (!corpus().ready()) return state.SkipWithError("no benchmark tree and no Python standard library");
    const auto shared = corpus().index().sharedSnapshot();
    for (auto _ : state) benchmark::DoNotOptimize(RAGSnapshotIndex(shared));
}

// The reference: ripgrep over the same tree for each prompt's terms as whole words, any letter case.
void RipgrepSameTerms(benchmark::State& state) {
    if (!corpus().ready()) return state.SkipWithError("no benchmark tree and no Python standard library");
    if (!fs::exists("/usr/bin/rg")) return state.SkipWithError("ripgrep is not installed");
    std::vector<std::vector<std::string>> commands;
    for (const auto& plan : corpus().plans()) {
        std::vector<std::string> arguments{"-i", "-w", "-F", "--no-messages"};
        if (state.range(0) == 1) arguments.push_back("-j1");
        for (const auto& term : plan.terms) {
            arguments.push_back("-e");
            arguments.push_back(term);
        }
        for (const auto& term : plan.chineseNGrams) {
            arguments.push_back("-e");
            arguments.push_back(term);
        }
        arguments.push_back(corpus().root());
        commands.push_back(std::move(arguments));
    }
    ProcessRunner runner;
    ProcessRunOptions runOptions;
    runOptions.outputLimit = 0;
    for (auto _ : state) {
        for (const auto& arguments : commands)
            benchmark::DoNotOptimize(runner.run("/usr/bin/rg", arguments, std::nullopt, runOptions));
    }
    state.SetLabel(state.range(0) == 1 ? "one thread" : "all threads");
}

}  // namespace

// Wall time: both sides use several threads unless told to use one.
BENCHMARK(PlanRetrieveRerank)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadStoredIndexPlanRetrieveRerank)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OpenStoredIndexPlanRetrieveRerank)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BuildSnapshotLookups)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RipgrepSameTerms)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
