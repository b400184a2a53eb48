// The patch preview on a diff of 50,000 lines: git producing the diff, parsing it, the preview's own work
// on git's output (redaction and parsing), the whole preview at the workbench's cap, and resolving 1,000
// review anchors against the parsed patch.
#include "foundation/ProcessRunner.hpp"
#include "foundation/SecretRedactor.hpp"
#include "review/DiffReviewAnchorResolver.hpp"
#include "review/GitDiffPatchBuilder.hpp"
#include "review/UnifiedDiffParser.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace tolvarine;

namespace {

constexpr int changedLines = 25'000;  // each gives a removal and an addition: 50,000 diff lines
const std::string benchFile = "src/large.txt";

ProcessResult git(const std::filesystem::path& root, std::vector<std::string> arguments, std::int64_t cap = 1 << 30) {
    arguments.insert(arguments.begin(), {"git", "-C", root.string()});
    ProcessRunOptions options;
    options.outputLimit = cap;
    options.timeoutSeconds = 120;
    return ProcessRunner().run("/usr/bin/env", arguments, std::nullopt, options);
}

// A repository whose one file has every one of its 25,000 lines changed since the last commit.
struct LargeDiff {
    std::filesystem::path root;
    std::string diff;
    DiffFilePatch patch;
    std::vector<DiffReviewComment> comments;

    LargeDiff() {
        root = std::filesystem::temp_directory_path() / ("tolvarine-diff-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "src");
        const auto write = [&](const std::string& prefix) {
            std::ofstream out(root / benchFile);
            for (int line = 1; line <= changedLines; ++line) {
                out << prefix << " line " << line << " of the benchmark file, with some ordinary code-like text;\n";
            }
        };
        write("old");
        git(root, {"init", "-q", "-b", "main"});
        git(root, {"add", "-A"});
        git(root, {"-c", "user.name=bench", "-c", "user.email=bench@localhost", "commit", "-q", "-m", "base"});
        write("new");
        diff = git(root, {"diff", "--no-ext-diff", "--no-color", "--unified=3", "HEAD", "--", benchFile}).stdout;
        patch.file = benchFile;
        patch.lines = UnifiedDiffParser().parse(diff, 1'000'000).lines;
        // 1,000 comments on the new side, each anchored to a line that moved by a few lines since.
        std::mt19937 random(7);
        const DiffReviewAnchorResolver resolver;
        for (int index = 0; index < 1'000; ++index) {
            const auto& line = patch.lines[4 + random() % (patch.lines.size() - 4)];
            DiffReviewComment comment;
            comment.id = Uuid::random();
            comment.file = benchFile;
            comment.side = line.newLine ? DiffReviewCommentSide::newSide : DiffReviewCommentSide::old;
            comment.line =
                line.newLine.value_or(line.oldLine.value_or(1)) + static_cast<std::int64_t>(random() % 7) - 3;
            comment.anchorFingerprint = resolver.fingerprint(line);
            comments.push_back(comment);
        }
    }
    ~LargeDiff() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

const LargeDiff& largeDiff() {
    static const LargeDiff diff;
    return diff;
}

void BM_GitDiff(benchmark::State& state) {
    const auto& large = largeDiff();
    for (auto _ : state) {
        auto result = git(large.root, {"diff", "--no-ext-diff", "--no-color", "--unified=3", "HEAD", "--", benchFile});
        benchmark::DoNotOptimize(result);
    }
    state.counters["lines"] = static_cast<double>(large.patch.lines.size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(large.diff.size()));
}

void BM_ParseDiff(benchmark::State& state) {
    const auto& large = largeDiff();
    for (auto _ : state) {
        auto parsed = UnifiedDiffParser().parse(large.diff, 1'000'000);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(large.diff.size()));
}

// What the preview does with git's output: redact it whole, then parse it.
void BM_RedactAndParseDiff(benchmark::State& state) {
    const auto& large = largeDiff();
    const SecretRedactor redactor;
    for (auto _ : state) {
        auto parsed = UnifiedDiffParser().parse(redactor.redact(large.diff).text, 1'000'000);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(large.diff.size()));
}

// The whole preview as the workbench asks for it: git run, output capped at 120,000 bytes, 500 lines kept.
void BM_PreviewAtWorkbenchCap(benchmark::State& state) {
    const auto& large = largeDiff();
    const GitDiffPatchBuilder builder(std::make_shared<ProcessRunner>());
    for (auto _ : state) {
        auto patch = builder.build(large.root, benchFile, 500);
        benchmark::DoNotOptimize(patch);
    }
}

void BM_ResolveThousandAnchors(benchmark::State& state) {
    const auto& large = largeDiff();
    const DiffReviewAnchorResolver resolver;
    std::size_t moved = 0;
    for (auto _ : state) {
        const DiffReviewAnchorIndex index(large.patch);
        moved = 0;
        for (const auto& comment : large.comments) {
            moved += resolver.resolve(comment, index).state == DiffReviewAnchorState::moved ? 1 : 0;
        }
        benchmark::DoNotOptimize(moved);
    }
    state.counters["moved"] = static_cast<double>(moved);
}

}  // namespace

BENCHMARK(BM_GitDiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedactAndParseDiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewAtWorkbenchCap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveThousandAnchors)->Unit(benchmark::kMillisecond);
