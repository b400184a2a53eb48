// The project index on a real tree of more than 10,000 indexable files (the system's Python standard
// library and the sources of a few large npm packages, which scripts/setup puts in the tools folder as
// a git repository), each measure beside its reference in the same run:
//   - a cold build (no stored index) against `ctags -R` and against the read-and-hash floor
//     `git ls-files -z | xargs -0 sha256sum`: wall time, peak memory, size of what is written;
//   - a refresh with no change, and with one changed file, against `git status --porcelain`, and the
//     stored index opened for retrieval or read whole.
// The builds and refreshes are those of a collection, which keeps the index in the store.
// Each measure runs in a process of its own, so that its peak memory is its own, in turn with its
// reference (A B A B); the minimum and median of each are printed with the ratio pair by pair.
//
//   retrieval_index_bench [tree] [runs]
// The tree defaults to $TOLVARINE_INDEX_BENCH_TREE, else index-bench-tree in the tools folder.
#include "SpawnedMeasure.hpp"

#include "retrieval/RAGIndexCoordinator.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::bench;
namespace fs = std::filesystem;

namespace {

// One index operation in a process of this program's own (see `runOperation`).
Measure operation(const std::string& name, const std::string& tree, const std::string& database) {
    return spawned({"/proc/self/exe", "--run", name, tree, database});
}

RAGIndexCoordinator coordinator(std::optional<std::string> database) {
    return RAGIndexCoordinator(std::move(database), SecretRedactor(), RAGIndexLimits::standard(),
                               LocalSQLiteStore::ragIndexStoreOpener());
}

// "walk": a build that stores nothing; "build": a build from scratch into the database and "refresh", both
// as a collection makes them (the index kept in the store, not in memory); "open": the stored index read
// as retrieval reads it (documents and chunks whole, postings and edges left for its digests); "load": the
// whole stored index read into memory; "summary": a rebuild that prints what the index holds.
int runOperation(const std::string& name, const std::string& tree, const std::string& database) {
    if (name == "walk") coordinator(std::nullopt).rebuild(tree);
    if (name == "build") coordinator(database).update(tree, true);
    if (name == "refresh") coordinator(database).update(tree, false);
    if (name == "open") coordinator(database).storedIndex();
    if (name == "load") coordinator(database).storedSnapshot();
    if (name == "summary") {
        const auto snapshot = coordinator(database).rebuild(tree);
        std::printf("  %lld candidate files, %zu documents, %zu chunks, %zu postings, %zu edges, status %s\n",
                    static_cast<long long>(snapshot.scannedFileCount), snapshot.documents.size(),
                    snapshot.chunks.size(), snapshot.postings.size(), snapshot.edges.size(),
                    enumString(snapshot.status).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--run") return runOperation(argv[2], argv[3], argv[4]);
    const std::string tree = argc > 1 ? argv[1] : defaultBenchmarkTree();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (!fs::is_directory(fs::path(tree) / ".git")) {
        std::printf("No benchmark tree at %s: run scripts/setup first.\n", tree.c_str());
        return 0;
    }
    // One changed file: a function appended to a module, put back afterwards.
    const auto changedFile = fs::path(tree) / "python" / "json" / "decoder.py";
    const auto original = requiredFileText(changedFile);
    const auto writeFile = [&](const std::string& text) { std::ofstream(changedFile, std::ios::binary) << text; };

    const fs::path work = fs::temp_directory_path() / ("tolvarine-index-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const auto database = (work / "tolvarine.sqlite").string();

    // What the index holds, from one build outside the measures.
    std::printf("Tree %s\n", tree.c_str());
    std::fflush(stdout);
    operation("summary", tree, database);
    std::printf("  index database %.1f MB\n\n", megabytes(database));

    printHeads("Cold build (" + std::to_string(runs) + " runs each, in turn)");
    const auto tagsFile = (work / "tags").string();
    const auto ctags = [&] { return command(tree, "ctags -R --exclude=.git -f " + tagsFile + " . 2>/dev/null"); };
    printSeries("git ls-files -z | xargs -0 sha256sum",
                repeated(runs, [&] { return command(tree, "git ls-files -z | xargs -0 sha256sum"); }));
    printComparison("ctags -R", "index build without storing",
                    alternated(runs, ctags, [&] { return operation("walk", tree, database); }));
    printComparison("ctags -R", "index build, stored", alternated(runs, ctags, [&] {
                        fs::remove(database);
                        return operation("build", tree, database);
                    }));
    std::printf("  %-44s %9.1f MB\n  %-44s %9.1f MB\n\n", "ctags tag file", megabytes(tagsFile), "index database",
                megabytes(database));

    printHeads("Refresh (" + std::to_string(runs) + " runs each, in turn)");
    const auto status = [&] { return command(tree, "git status --porcelain"); };
    printComparison("git status --porcelain", "refresh, nothing changed",
                    alternated(runs, status, [&] { return operation("refresh", tree, database); }));
    printComparison("git status --porcelain", "opening the stored index for retrieval",
                    alternated(runs, status, [&] { return operation("open", tree, database); }));
    printComparison("git status --porcelain", "reading the whole stored index",
                    alternated(runs, status, [&] { return operation("load", tree, database); }));
    printComparison(
        "git status --porcelain, one file changed", "refresh, one file changed",
        alternated(
            runs, status, [&] { return operation("refresh", tree, database); },
            [&](int run) {
                writeFile(original + "\ndef added_for_the_benchmark():\n    return " + std::to_string(run) + "\n");
            }));
    writeFile(original);
    operation("refresh", tree, database);
    fs::remove_all(work);
    return 0;
}
