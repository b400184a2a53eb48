// The per-file work of the project index and the query planner, each beside its floor: parsing the
// system's Python standard library (top-level modules) against hashing the same bytes once, and the
// tokenizer and token estimate against one plain pass over the text.
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "retrieval/RAGFileParser.hpp"
#include "retrieval/RAGIndexFileSelection.hpp"
#include "retrieval/RAGQueryPlanner.hpp"
#include "retrieval/RAGTextSearch.hpp"
#include "retrieval/RAGTokenEstimator.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tolvarine;
namespace fs = std::filesystem;

// A module read into memory ahead of timing. Only the path and language of the document are set
// here, and the parser takes them beside the body.
struct SourceFile {
    RAGIndexedDocument document;
    std::string body;
};

// The .py files directly in the newest /usr/lib/python3.N folder, sorted by name.
const std::vector<SourceFile>& pythonLibrary() {
    // Built on the first call and kept for the process. The benchmarks ask for it before their
    // timed loops, so finding and reading the files is not measured, and parsing and hashing work
    // on the same bytes.
    static const std::vector<SourceFile> files = [] {
        std::vector<fs::path> folders;
        std::error_code error;
        // With an error code, a folder that cannot be opened gives an empty range instead of an
        // exception.
        for (const auto& entry : fs::directory_iterator("/usr/lib", error)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with("python3.") && entry.is_directory()) folders.push_back(entry.path());
        }
        std::vector<SourceFile> found;
        // Dereferencing the result of max_element on an empty range would be undefined. The empty
        // list instead makes the parse and hash benchmarks skip with an error.
        if (folders.empty()) return found;
        const auto folder = *std::max_element(folders.begin(), folders.end());
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().extension() != ".py") continue;
            auto body = readRegularFile(entry.path(), 524'288);
            // A file that gives no body or is not valid UTF-8 is left out of the parse and the
            // hash alike, so their byte rates stay comparable.
            if (!body || !isValidUtf8(*body)) continue;
            SourceFile file;
            // The path leaves out the versioned folder: ast.py becomes Lib/ast.py whichever Python
            // is installed.
            file.document.relativePath = "Lib/" + entry.path().filename().string();
            file.document.language = RAGIndexLanguage::python;
            file.body = std::move(*body);
            found.push_back(std::move(file));
        }
        // Directory iteration has no specified order. Sorting fixes which modules fall within the
        // first megabyte that libraryText keeps.
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.document.relativePath < b.document.relativePath; });
        return found;
    }();
    return files;
}

std::int64_t totalBytes(const std::vector<SourceFile>& files) {
    std::int64_t bytes = 0;
    for (const auto& file : files) bytes += static_cast<std::int64_t>(file.body.size());
    return bytes;
}

void ParsePythonLibrary(benchmark::State& state) {
    const auto& files = pythonLibrary();
    if (files.empty()) return state.SkipWithError("no Python standard library under /usr/lib");
    std::size_t chunks = 0;
    std::size_t postings = 0;
    for (auto _ : state) {
        // Reset on each iteration so that the counters describe one pass over the library: three
        // iterations that each find 1,000 chunks report 1,000, not 3,000.
        chunks = postings = 0;
        for (const auto& file : files) {
            auto parsed = RAGFileParser::parse(file.body, file.document, "3f2a8c1e-5b6d-4e7f-8a9b-0c1d2e3f4a5b", 128);
            chunks += parsed.chunks.size();
            postings += parsed.postings.size();
            benchmark::DoNotOptimize(parsed);
        }
    }
    state.SetBytesProcessed(state.iterations() * totalBytes(files));
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["postings"] = static_cast<double>(postings);
}

// The floor of any index: one SHA-256 over every byte.
void HashPythonLibrary(benchmark::State& state) {
    const auto& files = pythonLibrary();
    if (files.empty()) return state.SkipWithError("no Python standard library under /usr/lib");
    for (auto _ : state) {
        // Hashed file by file, as the parse goes, with no joining of bodies inside the timed loop.
        for (const auto& file : files) benchmark::DoNotOptimize(RAGIndexFileSelection::hash(file.body));
    }
    state.SetBytesProcessed(state.iterations() * totalBytes(files));
}

// One salted digest, the unit of work of every posting.
void SaltedDigest(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(RAGDigest::saltedLowerCased("3f2a8c1e-5b6d-4e7f-8a9b", "parser"));
}

// The text shared by the three megabyte benchmarks: the modules joined in path order and cut to at
// most 1,048,576 bytes. A smaller library gives a shorter text, so the byte rates use its actual
// size.
const std::string& libraryText() {
    static const std::string text = [] {
        std::string joined;
        for (const auto& file : pythonLibrary()) joined += file.body;
        // Without a library these benchmarks still run, on one unbroken megabyte-long word, so
        // their figures are then not comparable with those from real source.
        if (joined.empty()) joined.assign(1 << 20, 'x');
        return joined.substr(0, 1 << 20);
    }();
    return text;
}

void TokenizeMegabyte(benchmark::State& state) {
    const auto& text = libraryText();
    for (auto _ : state) benchmark::DoNotOptimize(RAGTextSearch::terms(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void EstimateMegabyte(benchmark::State& state) {
    const auto& text = libraryText();
    for (auto _ : state) benchmark::DoNotOptimize(RAGTokenEstimator::estimate(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The floor of the two above: one pass that counts the bytes of ASCII words.
void CountWordBytesMegabyte(benchmark::State& state) {
    const auto& text = libraryText();
    for (auto _ : state) {
        std::size_t count = 0;
        for (char c : text) count += RAGTextSearch::isAsciiWordCharacter(c) ? 1 : 0;
        // Without this use of the count the compiler could drop the whole pass.
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void PlanPrompt(benchmark::State& state) {
    const std::string prompt =
        "Fix the flaky ParserTests.testParsesEmptyInput in Tests/ParserTests.swift: error: TimeoutError after "
        "`Parser.reset` is called from src/core/parser.js, module `Core`. 修复解析器的中文检索问题，然后更新文档 "
        "docs/guide.md and explain the E-1042 failure.";
    // Built once outside the loop, so the time covers planning alone.
    const RAGQueryPlanner planner;
    for (auto _ : state) benchmark::DoNotOptimize(planner.plan(prompt, TaskType::implementation, "/projects/demo"));
}

}  // namespace

// Without UseRealTime, the byte rates and the choice of iteration count rest on processor time.
// Registration reads no files; the library loads when a benchmark first needs it.
BENCHMARK(ParsePythonLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(HashPythonLibrary)->Unit(benchmark::kMillisecond);
// No unit is set, so this one reports in the default nanoseconds, which suits a single short
// digest.
BENCHMARK(SaltedDigest);
BENCHMARK(TokenizeMegabyte)->Unit(benchmark::kMillisecond);
BENCHMARK(EstimateMegabyte)->Unit(benchmark::kMillisecond);
BENCHMARK(CountWordBytesMegabyte)->Unit(benchmark::kMillisecond);
BENCHMARK(PlanPrompt)->Unit(benchmark::kMicrosecond);
