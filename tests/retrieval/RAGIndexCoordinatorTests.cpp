#include "retrieval/RAGIndexCoordinator.hpp"

#include "RawDatabase.hpp"
#include "TemporaryDirectory.hpp"
#include "WithoutPermissionOverride.hpp"

#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"
#include "retrieval/RAGIndexBuildCancelled.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stop_token>

using namespace tolvarine;
using namespace tolvarine::test;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view emptyTextHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string pythonFunctions(int count, std::string_view prefix = "f") {
    std::string text;
    for (int index = 0; index < count; ++index) {
        text +=
            "def " + std::string(prefix) + std::to_string(index) + "():\n    return " + std::to_string(index) + "\n";
    }
    return text;
}

RAGIndexLimits limits(std::int64_t candidates = 50'000, std::int64_t chunksPerFile = 128,
                      std::int64_t projectChunks = 250'000, std::int64_t fileBytes = 524'288) {
    return {candidates, fileBytes, chunksPerFile, projectChunks};
}

std::vector<std::string> paths(const RAGIndexSnapshot& snapshot) {
    std::vector<std::string> out;
    for (const auto& document : snapshot.documents) out.push_back(document.relativePath);
    return out;
}

std::vector<RAGIndexedChunk> chunksOf(const RAGIndexSnapshot& snapshot, std::string_view path) {
    std::vector<RAGIndexedChunk> out;
    for (const auto& chunk : snapshot.chunks) {
        if (chunk.relativePath == path) out.push_back(chunk);
    }
    return out;
}

const RAGIndexedDocument* documentOf(const RAGIndexSnapshot& snapshot, std::string_view path) {
    for (const auto& document : snapshot.documents) {
        if (document.relativePath == path) return &document;
    }
    return nullptr;
}

// Everything but the moment each was made.
void expectSameIndex(RAGIndexSnapshot a, RAGIndexSnapshot b) {
    a.generatedAt = b.generatedAt = Date{};
    EXPECT_EQ(a, b);
}

// A store that fails as told, standing in for a database that cannot be opened, read or written.
class FailingStore final : public RAGIndexStoring {
public:
    bool failLoad = true;
    bool failReplace = true;
    int replacements = 0;

    std::optional<RAGIndexSnapshot> loadRAGIndexSnapshot() override {
        if (failLoad) throw TolvarineError::sqlite("database disk image is malformed");
        return std::nullopt;
    }
    void replaceRAGIndexSnapshot(const RAGIndexSnapshot&) override {
        ++replacements;
        if (failReplace) throw TolvarineError::sqlite("disk I/O error");
    }
};

class RAGIndexCoordinatorTest : public ::testing::Test {
protected:
    TemporaryDirectory project;
    TemporaryDirectory data;
    std::string database = (data.path() / "tolvarine.sqlite").string();

    RAGIndexCoordinator coordinator(RAGIndexLimits bounds = limits(), std::size_t threads = 0) const {
        return RAGIndexCoordinator(database, SecretRedactor(), bounds, LocalSQLiteStore::ragIndexStoreOpener(),
                                   threads);
    }
    std::string root() const { return project.string(); }
};

TEST_F(RAGIndexCoordinatorTest, AProjectWithoutIndexableFilesGivesACompleteEmptyIndex) {
    project.write("Makefile", "all:\n");
    project.write("image.png", "\x89PNG");
    const auto snapshot = coordinator().refresh(root());
    EXPECT_EQ(snapshot.status, RAGRetrievalStatus::complete);
    EXPECT_TRUE(snapshot.documents.empty() && snapshot.chunks.empty() && snapshot.postings.empty());
    EXPECT_EQ(snapshot.scannedFileCount, 0);
    EXPECT_EQ(snapshot.skippedFileCount, 0);
    EXPECT_EQ(snapshot.fingerprint, emptyTextHash);
    EXPECT_EQ(snapshot.salt, lowercased(snapshot.salt));
    EXPECT_EQ(snapshot.salt.size(), 36u);
    EXPECT_EQ(coordinator().storedSnapshot(), snapshot);
}

TEST_F(RAGIndexCoordinatorTest, RefreshReusesUnchangedFilesAndRewritesOnlyChangedAndRemovedOnes) {
    project.write("README.md", "# Title\nintro\n## Usage\nrun it\n");
    project.write("src/app.py", "import os\nfrom json import loads\n" + pythonFunctions(3));
    project.write("src/util.ts", "import { a } from './a';\nexport function helper() {\n  return a;\n}\n");
    project.write("docs/old.md", "# Old\n");
    const auto first = coordinator().refresh(root());
    ASSERT_EQ(first.status, RAGRetrievalStatus::complete);
    EXPECT_EQ(coordinator().storedSnapshot(), first);

    // Unchanged: the same index, salt and digests.
    const auto unchanged = coordinator().refresh(root());
    expectSameIndex(unchanged, first);
    EXPECT_EQ(coordinator().storedSnapshot(), unchanged);

    project.write("src/app.py", "import os\n" + pythonFunctions(4));
    fs::remove(project.path() / "docs/old.md");
    fs::rename(project.path() / "src/util.ts", project.path() / "src/helpers.ts");
    const auto changed = coordinator().refresh(root());
    EXPECT_EQ(changed.salt, first.salt);
    EXPECT_NE(changed.fingerprint, first.fingerprint);
    EXPECT_EQ(paths(changed), (std::vector<std::string>{"README.md", "src/app.py", "src/helpers.ts"}));
    EXPECT_EQ(chunksOf(changed, "README.md"), chunksOf(first, "README.md"));
    EXPECT_EQ(chunksOf(changed, "src/app.py").size(), 4u);
    EXPECT_NE(chunksOf(changed, "src/app.py"), chunksOf(first, "src/app.py"));
    EXPECT_TRUE(chunksOf(changed, "docs/old.md").empty());
    EXPECT_EQ(chunksOf(changed, "src/helpers.ts").size(), chunksOf(first, "src/util.ts").size());

    // The stored index is exactly the returned one: no posting or edge of a removed chunk is left.
    const auto stored = coordinator().storedSnapshot();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, changed);
    std::set<RAGDigest> chunkIDs;
    for (const auto& chunk : stored->chunks) chunkIDs.insert(chunk.id);
    for (const auto& posting : stored->postings) EXPECT_TRUE(chunkIDs.contains(posting.chunkID));
    for (const auto& edge : stored->edges) EXPECT_TRUE(chunkIDs.contains(edge.sourceChunkID));

    // The reused file's records equal those a rebuild with the same salt would make.
    const auto rebuilt = coordinator().rebuild(root());
    EXPECT_NE(rebuilt.salt, changed.salt);
    EXPECT_EQ(rebuilt.fingerprint, changed.fingerprint);
    ASSERT_EQ(rebuilt.chunks.size(), changed.chunks.size());
    for (std::size_t index = 0; index < rebuilt.chunks.size(); ++index) {
        EXPECT_EQ(rebuilt.chunks[index].id, changed.chunks[index].id);
        EXPECT_EQ(rebuilt.chunks[index].contentFingerprint, changed.chunks[index].contentFingerprint);
    }
    EXPECT_NE(rebuilt.postings.front().termDigest, changed.postings.front().termDigest);
    EXPECT_EQ(coordinator().storedSnapshot(), rebuilt);
}

// Every stored row of the index, each value quoted as SQLite writes it (so with its type), sorted: what
// two databases must hold alike. The moment of the build and the file states, which say what the file
// system showed, are left out.
std::vector<std::string> storedRows(const fs::path& database) {
    const RawDatabase raw(database);
    std::vector<std::string> rows;
    for (const std::string table :
         {"rag_index_metadata", "rag_documents", "rag_chunks", "rag_postings", "rag_structure_edges"}) {
        std::string columns;
        for (const auto& column : raw.rows("SELECT name FROM pragma_table_info('" + table + "');")) {
            columns += (columns.empty() ? "" : " || '|' || ") + ("quote(" + column.at(0).value_or("") + ")");
        }
        for (const auto& row : raw.rows("SELECT " + columns + " FROM " + table + ";")) {
            const auto line = table + "|" + row.at(0).value_or("NULL");
            if (line.starts_with("rag_index_metadata|'generatedAt'") ||
                line.starts_with("rag_index_metadata|'fileStates'")) {
                continue;
            }
            rows.push_back(line);
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Sets a file's modification time, to the nanosecond.
void setModified(const fs::path& path, const timespec& time) {
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec modifiedOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mtim;
}

TEST_F(RAGIndexCoordinatorTest, ARefreshAfterATouchAnInSecondChangeOrASameSizeReplacementEqualsAFreshBuild) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> change;
    };
    const std::string original = "def first():\n    return 1\n";
    const std::string sameSize = "def other():\n    return 2\n";
    ASSERT_EQ(original.size(), sameSize.size());
    const std::vector<Case> cases = {
        {"touched, bytes unchanged",
         [](const fs::path& file) {
             setModified(file, {1'600'000'000, 5});
         }},
        {"changed within the second, its time put back",
         [&](const fs::path& file) {
             const auto time = modifiedOf(file);
             std::ofstream(file, std::ios::binary | std::ios::trunc) << sameSize;
             setModified(file, time);
         }},
        {"replaced by a file of the same size and time",
         [&](const fs::path& file) {
             const auto time = modifiedOf(file);
             const auto replacement = file.parent_path() / "replacement.tmp";
             std::ofstream(replacement, std::ios::binary) << sameSize;
             setModified(replacement, time);
             fs::rename(replacement, file);
         }},
        {"written in the second of the build, changed within it",
         [&](const fs::path& file) {
             // Left with a time of now, the file is racy: the index keeps no state for it.
             std::ofstream(file, std::ios::binary | std::ios::trunc) << original;
             const auto built = coordinator().refresh(root());
             EXPECT_TRUE(std::none_of(built.fileStates.begin(), built.fileStates.end(),
                                      [](const auto& state) { return state.relativePath == "src/module.py"; }));
             const auto time = modifiedOf(file);
             std::ofstream(file, std::ios::binary | std::ios::trunc) << sameSize;
             setModified(file, time);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(database);
        const auto file = project.write("src/module.py", original);
        project.write("src/other.py", "def kept():\n    return 0\n");
        project.write("README.md", "# Title\ntext\n");
        // Written long ago, so that the index trusts what the file system says of them.
        for (const auto* path : {"src/module.py", "src/other.py", "README.md"}) {
            setModified(project.path() / path, {1'500'000'000, 123'456'789});
        }
        const auto first = coordinator().refresh(root());
        ASSERT_EQ(first.fileStates.size(), 3u);
        c.change(file);
        const auto refreshed = coordinator().refresh(root());

        // A fresh build with the same salt: every file parsed anew into an index that holds none.
        const auto freshDatabase = data.path() / "fresh.sqlite";
        fs::remove(freshDatabase);
        {
            LocalSQLiteStore fresh(freshDatabase.string());
            auto seed = RAGIndexSnapshot::empty("seed");
            seed.salt = refreshed.salt;
            fresh.replaceRAGIndexSnapshot(seed);
        }
        const auto rebuilt = RAGIndexCoordinator(freshDatabase.string(), SecretRedactor(), limits(),
                                                 LocalSQLiteStore::ragIndexStoreOpener())
                                 .refresh(root());
        EXPECT_EQ(storedRows(database), storedRows(freshDatabase));
        expectSameIndex(refreshed, rebuilt);
        EXPECT_EQ(coordinator().storedSnapshot(), refreshed);
        const auto* document = documentOf(refreshed, "src/module.py");
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(document->contentFingerprint, RAGDigest::of(c.name == cases[0].name ? original : sameSize));
    }
}

// The rows a build over the whole index stores in a database of its own, the stored index seeded with
// `salt` so that its digests are those of the database compared with.
std::vector<std::string> freshRows(const fs::path& folder, const std::string& root, const std::string& seedSalt,
                                   const RAGIndexLimits& bounds) {
    const auto freshDatabase = folder / "fresh.sqlite";
    fs::remove(freshDatabase);
    {
        LocalSQLiteStore fresh(freshDatabase.string());
        auto seed = RAGIndexSnapshot::empty("seed");
        seed.salt = seedSalt;
        fresh.replaceRAGIndexSnapshot(seed);
    }
    RAGIndexCoordinator(freshDatabase.string(), SecretRedactor(), bounds, LocalSQLiteStore::ragIndexStoreOpener())
        .refresh(root);
    return storedRows(freshDatabase);
}

TEST_F(RAGIndexCoordinatorTest, AnUpdateStoresTheRowsOfAFreshBuildAndReturnsTheHeadOfTheStoredIndex) {
    const std::string original = "def first():\n    return 1\n";
    const std::string sameSize = "def other():\n    return 2\n";
    struct Case {
        std::string name;
        std::function<void()> change;
        RAGIndexLimits bounds = limits(50'000, 3);
    };
    const auto file = [&](const char* path) { return project.path() / path; };
    const std::vector<Case> cases = {
        {"unchanged", [] {}},
        {"one file changed", [&] { project.write("src/module.py", original + pythonFunctions(2, "g")); }},
        {"a file removed, one renamed, one added",
         [&] {
             fs::remove(file("README.md"));
             fs::rename(file("src/other.py"), file("src/renamed.py"));
             project.write("docs/new.md", "# New\ntext\n");
         }},
        {"touched, bytes unchanged",
         [&] {
             setModified(file("src/module.py"), {1'600'000'000, 5});
         }},
        {"changed within the second, its time put back",
         [&] {
             const auto time = modifiedOf(file("src/module.py"));
             std::ofstream(file("src/module.py"), std::ios::binary | std::ios::trunc) << sameSize;
             setModified(file("src/module.py"), time);
         }},
        {"the file cut by its chunk limit, under a wider limit", [] {}, limits(50'000, 10)},
        {"the file cut by its chunk limit, changed", [&] { project.write("cut.py", pythonFunctions(6, "h")); }},
        {"the secret and undecodable files, made ordinary",
         [&] {
             project.write("keys.py", "KEY_NAME = 'public'\n");
             project.write("bad.txt", "now valid\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(project.path());
        fs::remove(database);
        project.write("src/module.py", original);
        project.write("src/other.py", "def kept():\n    return 0\n");
        project.write("README.md", "# Title\ntext\n");
        project.write("cut.py", pythonFunctions(5));
        project.write("keys.py", "API_KEY = \"sk-abcdefghijklmnopqrstuvwxyz123456\"\n");
        project.write("bad.txt", std::string("valid start \xc3\x28 then", 19));
        // Written long ago, so that the index keeps the state of each.
        for (const auto* path : {"src/module.py", "src/other.py", "README.md", "cut.py", "keys.py", "bad.txt"}) {
            setModified(file(path), {1'500'000'000, 123'456'789});
        }
        const auto first = coordinator(limits(50'000, 3)).update(root(), false);
        ASSERT_TRUE(first.stored);
        EXPECT_TRUE(first.snapshot->chunks.empty() && first.snapshot->postings.empty());
        EXPECT_EQ(first.snapshot->fileStates.size(), 6u);
        // Updated again before the change: the states are trusted, and the cut file comes back cut.
        const auto again = coordinator(limits(50'000, 3)).update(root(), false);
        EXPECT_EQ(again.snapshot->degradedReasons, first.snapshot->degradedReasons);

        c.change();
        const auto updated = coordinator(c.bounds).update(root(), false);
        ASSERT_TRUE(updated.stored);
        EXPECT_EQ(updated.snapshot->salt, first.snapshot->salt);
        EXPECT_EQ(storedRows(database), freshRows(data.path(), root(), updated.snapshot->salt, c.bounds));
        auto stored = coordinator().storedSnapshot();
        ASSERT_TRUE(stored);
        stored->chunks.clear();
        stored->postings.clear();
        stored->edges.clear();
        EXPECT_EQ(*stored, *updated.snapshot);
    }
}

TEST_F(RAGIndexCoordinatorTest, AnUpdateFromScratchStoresWhatARebuildStores) {
    project.write("src/app.py", "import os\nfrom json import loads\n" + pythonFunctions(3));
    project.write("src/util.ts", "import { a } from './a';\nexport function helper() {\n  return a;\n}\n");
    project.write("docs/guide.md", "# Guide\nintro\n## Usage\nrun it\n");
    project.write("many.py", pythonFunctions(4));
    // Over the project chunk limit: the walk ends at the file that would pass it.
    for (const auto& bounds : {limits(), limits(50'000, 2), limits(50'000, 128, 6)}) {
        fs::remove(database);
        coordinator().refresh(root());
        const auto updated = coordinator(bounds).update(root(), true);
        ASSERT_TRUE(updated.stored);
        EXPECT_EQ(storedRows(database), freshRows(data.path(), root(), updated.snapshot->salt, bounds));
    }
    // Without a database nothing is stored and the whole index is returned.
    const auto memoryOnly = RAGIndexCoordinator(std::nullopt, SecretRedactor(), limits()).update(root(), false);
    EXPECT_FALSE(memoryOnly.stored);
    EXPECT_FALSE(memoryOnly.snapshot->postings.empty());
    const auto missing = coordinator().update(root() + "/missing", false);
    EXPECT_FALSE(missing.stored);
    EXPECT_EQ(missing.snapshot->degradedReasons,
              std::vector<std::string>{std::string(RAGIndexCoordinator::notEnumerableReason)});
}

TEST_F(RAGIndexCoordinatorTest, AnUpdateNearTheProjectChunkLimitOrAfterAnotherBuildStoredStaysExact) {
    project.write("a.py", pythonFunctions(2, "a"));
    project.write("b.py", pythonFunctions(2, "b"));
    for (const auto* path : {"a.py", "b.py"}) setModified(project.path() / path, {1'500'000'000, 0});
    const auto first = coordinator().update(root(), false);

    // The stored chunks and one more file could pass a limit of 5: the whole index decides.
    project.write("c.py", pythonFunctions(2, "c"));
    const auto nearLimit = coordinator(limits(50'000, 128, 5)).update(root(), false);
    ASSERT_TRUE(nearLimit.stored);
    EXPECT_EQ(nearLimit.snapshot->salt, first.snapshot->salt);
    EXPECT_EQ(nearLimit.snapshot->degradedReasons,
              std::vector<std::string>{std::string(RAGIndexCoordinator::safetyLimitReason)});
    EXPECT_EQ(storedRows(database), freshRows(data.path(), root(), first.snapshot->salt, limits(50'000, 128, 5)));

    // Another build stores an index of its own while this one walks: it begins again from that one.
    struct AfterTheHead final : RAGIndexStoring {
        std::unique_ptr<RAGIndexStoring> store;
        std::function<void()> then;
        std::optional<RAGIndexSnapshot> loadRAGIndexSnapshot() override { return store->loadRAGIndexSnapshot(); }
        void replaceRAGIndexSnapshot(const RAGIndexSnapshot& snapshot) override {
            store->replaceRAGIndexSnapshot(snapshot);
        }
        std::optional<RAGIndexHead> loadRAGIndexHead() override {
            auto head = store->loadRAGIndexHead();
            if (then) std::exchange(then, {})();
            return head;
        }
        RAGIndexRecords loadRAGIndexRecords(const std::vector<std::string>& paths) override {
            return store->loadRAGIndexRecords(paths);
        }
        void replaceRAGIndex(const RAGIndexRows& rows) override { store->replaceRAGIndex(rows); }
        bool updateRAGIndex(const RAGIndexRows& rows, const RAGIndexChanges& changes) override {
            return store->updateRAGIndex(rows, changes);
        }
    };
    std::string otherSalt;
    bool raced = false;
    const RAGIndexCoordinator racing(database, SecretRedactor(), limits(), [&](const std::string& path) {
        auto store = std::make_unique<AfterTheHead>();
        store->store = LocalSQLiteStore::ragIndexStoreOpener()(path);
        if (!std::exchange(raced, true)) store->then = [&] { otherSalt = coordinator().rebuild(root()).salt; };
        return store;
    });
    project.write("d.py", pythonFunctions(1, "d"));
    const auto after = racing.update(root(), false);
    ASSERT_TRUE(after.stored);
    EXPECT_FALSE(otherSalt.empty());
    EXPECT_EQ(after.snapshot->salt, otherSalt);
    EXPECT_EQ(storedRows(database), freshRows(data.path(), root(), otherSalt, limits()));
    auto stored = coordinator().storedSnapshot();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->generatedAt, after.snapshot->generatedAt);
    EXPECT_EQ(paths(*stored), (std::vector<std::string>{"a.py", "b.py", "c.py", "d.py"}));
}

// Refreshes that rewrite a file's chunks again and again leave the stored chunk count as it is, so that a
// project well within the chunk limit is never taken for one near it (which a refresh builds whole).
TEST_F(RAGIndexCoordinatorTest, RewrittenChunksDoNotBringTheStoredIndexCloserToTheChunkLimit) {
    project.write("a.py", pythonFunctions(3, "a"));
    project.write("b.py", pythonFunctions(3, "b"));
    const auto bounds = limits(50'000, 128, 12);
    ASSERT_TRUE(coordinator(bounds).update(root(), false).stored);
    for (int round = 0; round < 4; ++round) {
        project.write("b.py", pythonFunctions(3, "b" + std::to_string(round)));
        ASSERT_TRUE(coordinator(bounds).update(root(), false).stored);
    }
    const auto head = LocalSQLiteStore(database).loadRAGIndexHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->chunkCountBound, 6);
}

TEST_F(RAGIndexCoordinatorTest, TheResultDoesNotDependOnTheNumberOfThreads) {
    for (int index = 0; index < 60; ++index) {
        project.write("pkg/m" + std::to_string(index % 7) + "/file" + std::to_string(index) + ".py",
                      "import os\n" + pythonFunctions(index % 5 + 1, "g" + std::to_string(index)));
    }
    project.write("pkg/bad.txt", "\xff\xfe");
    const RAGIndexCoordinator single(std::nullopt, SecretRedactor(), limits(30, 3, 70), {}, 1);
    const RAGIndexCoordinator many(std::nullopt, SecretRedactor(), limits(30, 3, 70), {}, 8);
    auto a = single.refresh(root());
    auto b = many.refresh(root());
    EXPECT_EQ(a.scannedFileCount, 30);
    b.salt = a.salt;
    // The digests depend on the salt, which differs; everything the walk decided does not.
    EXPECT_EQ(paths(a), paths(b));
    EXPECT_EQ(a.fingerprint, b.fingerprint);
    EXPECT_EQ(a.degradedReasons, b.degradedReasons);
    EXPECT_EQ(a.chunks.size(), b.chunks.size());
    for (std::size_t index = 0; index < a.chunks.size(); ++index) EXPECT_EQ(a.chunks[index].id, b.chunks[index].id);
}

TEST_F(RAGIndexCoordinatorTest, FilesAreSkippedOrPassedOverByTheirKindSizeAndContent) {
    project.write("src/main.py", pythonFunctions(1));
    project.write("big.txt", std::string(600'000, 'a'));
    project.write("bad.txt", std::string("valid start \xc3\x28 then", 19));
    project.write("keys.py", "API_KEY = \"sk-abcdefghijklmnopqrstuvwxyz123456\"\n");
    project.write("web/node_modules/lib/index.js", "export const a = 1;\n");
    project.write("src/token_store.ts", "export const x = 1;\n");
    project.write(".github/workflows/ci.yml", "on: push\n");
    project.write(".claude/rules/style.md", "# Style\n");
    project.write(".agents/skills/review/SKILL.md", "# Review\n");
    project.write(".claude/settings.json", "{}\n");
    project.write("lib/build/out.js", "var x;\n");
    project.write(".env", "A=b\n");
    const auto snapshot = coordinator().refresh(root());
    EXPECT_EQ(paths(snapshot),
              (std::vector<std::string>{".agents/skills/review/SKILL.md", ".claude/rules/style.md", "src/main.py"}));
    // Candidates: the three indexed, the large, the undecodable and the secret-holding file.
    EXPECT_EQ(snapshot.scannedFileCount, 6);
    EXPECT_EQ(snapshot.skippedFileCount, 3);
    EXPECT_EQ(snapshot.degradedReasons, std::vector<std::string>{"Unreadable text file: bad.txt"});
    EXPECT_EQ(snapshot.status, RAGRetrievalStatus::incomplete);
    const std::vector<RAGSkippedFile> skipped{{"bad.txt", RAGSkipReason::notUTF8Text},
                                              {"big.txt", RAGSkipReason::tooLarge},
                                              {"keys.py", RAGSkipReason::secretText}};
    EXPECT_EQ(snapshot.skippedFiles, skipped);
    EXPECT_EQ(coordinator().storedSnapshot(), snapshot);

    // Written long ago, their stored states are trusted: a refresh passes them over unread, for the same reasons.
    for (const auto* path : {"bad.txt", "big.txt", "keys.py"}) setModified(project.path() / path, {1'500'000'000, 0});
    EXPECT_EQ(coordinator().refresh(root()).fileStates.size(), 2u);
    const auto trusted = coordinator().refresh(root());
    EXPECT_EQ(trusted.skippedFiles, skipped);
    EXPECT_EQ(trusted.skippedFileCount, 3);
}

TEST_F(RAGIndexCoordinatorTest, EntriesPassedOverForTheirNameOrDepthAreCountedAndListedShownSafely) {
    project.write("a.md", "# A\n");
    project.write("caf\xE9.md", "# Menu\n");
    project.write("dir\xFF/inner.md", "# Inner\n");
    // Neither would have been indexed under a readable name: a picture, and a hidden folder.
    project.write("\xFE.png", "\x89PNG");
    project.write(".hid\xFF/inner.md", "# Hidden\n");
    std::string deep = "deep";
    for (std::size_t level = 0; level < RAGIndexCoordinator::maximumFolderDepth; ++level) deep += "/d";
    project.write(deep + "/bottom.md", "# Bottom\n");
    // A name shaped like a key is shown redacted, as any text from the project is.
    project.write("sk-abcdefghijklmnopqrstuvwxyz123456.txt", std::string(600'000, 'a'));

    const auto snapshot = coordinator().refresh(root());
    const std::vector<RAGSkippedFile> skipped{{"caf\\xE9.md", RAGSkipReason::nameNotUTF8},
                                              {deep, RAGSkipReason::tooDeep},
                                              {"dir\\xFF", RAGSkipReason::nameNotUTF8},
                                              {"[REDACTED].txt", RAGSkipReason::tooLarge}};
    EXPECT_EQ(snapshot.skippedFiles, skipped);
    EXPECT_EQ(snapshot.skippedFileCount, 4);
    EXPECT_EQ(snapshot.scannedFileCount, 5);
    EXPECT_EQ(paths(snapshot), std::vector<std::string>{"a.md"});
    EXPECT_EQ(coordinator().storedSnapshot(), snapshot);
}

TEST_F(RAGIndexCoordinatorTest, TheListOfSkippedFilesIsBoundedWhileTheCountIsNot) {
    const auto total = RAGIndexSnapshot::maximumSkippedFiles + 2;
    for (std::size_t index = 0; index < total; ++index) {
        project.write("big" + std::to_string(100 + index) + ".txt", "too large");
    }
    const auto snapshot = coordinator(limits(50'000, 128, 250'000, 4)).refresh(root());
    EXPECT_EQ(snapshot.skippedFileCount, static_cast<std::int64_t>(total));
    ASSERT_EQ(snapshot.skippedFiles.size(), RAGIndexSnapshot::maximumSkippedFiles);
    EXPECT_EQ(snapshot.skippedFiles.front(), (RAGSkippedFile{"big100.txt", RAGSkipReason::tooLarge}));
    EXPECT_EQ(snapshot.skippedFiles.back().relativePath, "big149.txt");
}

TEST_F(RAGIndexCoordinatorTest, TheWalkTakesFoldersDepthFirstInByteOrderOfNamesAndStopsAtTheCandidateLimit) {
    for (const auto* path : {"b.md", "a/z.md", "a-c.md", "A.md", "a/b/c.md"}) project.write(path, "text\n");
    const auto all = coordinator(limits(50)).rebuild(root());
    EXPECT_EQ(all.scannedFileCount, 5);

    const auto limited = coordinator(limits(3)).rebuild(root());
    EXPECT_EQ(paths(limited), (std::vector<std::string>{"A.md", "a/b/c.md", "a/z.md"}));
    EXPECT_EQ(limited.scannedFileCount, 3);
    EXPECT_EQ(limited.degradedReasons, std::vector<std::string>{std::string(RAGIndexCoordinator::safetyLimitReason)});
    EXPECT_EQ(limited.status, RAGRetrievalStatus::incomplete);
}

TEST_F(RAGIndexCoordinatorTest, ANewlyParsedFileBeyondTheProjectChunkLimitKeepsItsDocumentWithoutChunks) {
    project.write("a.py", pythonFunctions(2));
    project.write("b.py", pythonFunctions(2));
    project.write("c.py", pythonFunctions(2));
    const auto snapshot = coordinator(limits(50'000, 128, 3)).refresh(root());
    EXPECT_EQ(paths(snapshot), (std::vector<std::string>{"a.py", "b.py"}));
    EXPECT_EQ(snapshot.chunks.size(), 2u);
    EXPECT_TRUE(chunksOf(snapshot, "b.py").empty());
    EXPECT_EQ(documentOf(snapshot, "b.py")->indexStatus, RAGRetrievalStatus::incomplete);
    EXPECT_EQ(documentOf(snapshot, "a.py")->indexStatus, RAGRetrievalStatus::complete);
    EXPECT_EQ(snapshot.scannedFileCount, 2);
    EXPECT_EQ(snapshot.degradedReasons, std::vector<std::string>{std::string(RAGIndexCoordinator::safetyLimitReason)});

    // The document left without chunks is parsed again once the limit allows it.
    const auto wider = coordinator(limits()).refresh(root());
    EXPECT_EQ(wider.status, RAGRetrievalStatus::complete);
    EXPECT_EQ(chunksOf(wider, "b.py").size(), 2u);
    EXPECT_EQ(wider.salt, snapshot.salt);
}

TEST_F(RAGIndexCoordinatorTest, ReusedFilesOverTheProjectChunkLimitAreCutAndNeverReusedAsComplete) {
    project.write("a.py", pythonFunctions(2, "a"));
    project.write("b.py", pythonFunctions(2, "b"));
    project.write("c.py", pythonFunctions(2, "c"));
    const auto full = coordinator().refresh(root());
    ASSERT_EQ(full.chunks.size(), 6u);

    const auto cut = coordinator(limits(50'000, 128, 3)).refresh(root());
    EXPECT_EQ(cut.chunks.size(), 3u);
    EXPECT_EQ(cut.degradedReasons, std::vector<std::string>{std::string(RAGIndexCoordinator::projectChunkLimitReason)});
    EXPECT_EQ(cut.status, RAGRetrievalStatus::incomplete);
    EXPECT_EQ(chunksOf(cut, "a.py").size(), 2u);
    EXPECT_EQ(chunksOf(cut, "b.py").size(), 1u);
    EXPECT_TRUE(chunksOf(cut, "c.py").empty());
    EXPECT_EQ(documentOf(cut, "a.py")->indexStatus, RAGRetrievalStatus::complete);
    EXPECT_EQ(documentOf(cut, "b.py")->indexStatus, RAGRetrievalStatus::incomplete);
    EXPECT_EQ(documentOf(cut, "c.py")->indexStatus, RAGRetrievalStatus::incomplete);
    std::set<RAGDigest> kept;
    for (const auto& chunk : cut.chunks) kept.insert(chunk.id);
    for (const auto& posting : cut.postings) EXPECT_TRUE(kept.contains(posting.chunkID));

    // Nothing changed on disk, yet the cut files are parsed again rather than reused as they were.
    const auto restored = coordinator().refresh(root());
    expectSameIndex(restored, full);
}

TEST_F(RAGIndexCoordinatorTest, AFileCutByItsChunkLimitIsIncompleteUntilItIsParsedWhole) {
    project.write("many.py", pythonFunctions(3));
    project.write("few.py", pythonFunctions(1));
    const auto cut = coordinator(limits(50'000, 2)).refresh(root());
    EXPECT_EQ(chunksOf(cut, "many.py").size(), 2u);
    EXPECT_EQ(documentOf(cut, "many.py")->indexStatus, RAGRetrievalStatus::incomplete);
    EXPECT_EQ(documentOf(cut, "few.py")->indexStatus, RAGRetrievalStatus::complete);
    EXPECT_EQ(cut.degradedReasons, std::vector<std::string>{"File chunk limit reached: many.py"});
    EXPECT_EQ(cut.status, RAGRetrievalStatus::incomplete);

    const auto whole = coordinator(limits(50'000, 10)).refresh(root());
    EXPECT_EQ(chunksOf(whole, "many.py").size(), 3u);
    EXPECT_EQ(whole.status, RAGRetrievalStatus::complete);
    EXPECT_EQ(chunksOf(whole, "few.py"), chunksOf(cut, "few.py"));
}

TEST_F(RAGIndexCoordinatorTest, OnlyTheFirstTwelveReasonsAreKeptInWalkOrder) {
    for (int index = 0; index < 13; ++index) {
        project.write("u" + std::string(index < 10 ? "0" : "") + std::to_string(index) + ".txt", "\xff");
    }
    const auto snapshot = coordinator().refresh(root());
    ASSERT_EQ(snapshot.degradedReasons.size(), 12u);
    EXPECT_EQ(snapshot.degradedReasons.front(), "Unreadable text file: u00.txt");
    EXPECT_EQ(snapshot.degradedReasons.back(), "Unreadable text file: u11.txt");
    EXPECT_EQ(snapshot.skippedFileCount, 13);
}

TEST_F(RAGIndexCoordinatorTest, ACrlfFileChunksLikeItsLineFeedTwin) {
    std::string lf = "# One\n";
    for (int index = 0; index < 50; ++index) lf += "line " + std::to_string(index) + "\n";
    lf += "# Two\nend\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    project.write("lf.md", lf);
    project.write("crlf.md", crlf);
    const auto snapshot = coordinator().refresh(root());
    const auto a = chunksOf(snapshot, "lf.md");
    auto b = chunksOf(snapshot, "crlf.md");
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), a.size());
    std::sort(b.begin(), b.end(), [](auto& x, auto& y) { return x.startLine < y.startLine; });
    auto sortedA = a;
    std::sort(sortedA.begin(), sortedA.end(), [](auto& x, auto& y) { return x.startLine < y.startLine; });
    for (std::size_t index = 0; index < a.size(); ++index) {
        EXPECT_EQ(b[index].startLine, sortedA[index].startLine);
        EXPECT_EQ(b[index].endLine, sortedA[index].endLine);
        EXPECT_EQ(b[index].contentFingerprint, sortedA[index].contentFingerprint);
    }
    EXPECT_NE(documentOf(snapshot, "lf.md")->contentFingerprint, documentOf(snapshot, "crlf.md")->contentFingerprint);
}

TEST_F(RAGIndexCoordinatorTest, LinksFifosAndLinkLoopsArePassedOverWithoutBlocking) {
    TemporaryDirectory outside;
    outside.write("secret-notes.md", "# Outside\n");
    outside.write("lib/other.py", pythonFunctions(1));
    project.write("src/main.py", pythonFunctions(1));
    fs::create_directory_symlink(project.path(), project.path() / "src/loop");
    fs::create_directory_symlink(outside.path() / "lib", project.path() / "linked-lib");
    fs::create_symlink(outside.path() / "secret-notes.md", project.path() / "notes.md");
    fs::create_symlink(project.path() / "src/main.py", project.path() / "alias.py");
    fs::create_symlink(project.path() / "missing.md", project.path() / "dangling.md");
    ASSERT_EQ(::mkfifo((project.path() / "pipe.txt").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((project.path() / "src/queue.md").c_str(), 0644), 0);

    const auto snapshot = coordinator().refresh(root());
    EXPECT_EQ(paths(snapshot), std::vector<std::string>{"src/main.py"});
    EXPECT_EQ(snapshot.scannedFileCount, 1);
    EXPECT_EQ(snapshot.status, RAGRetrievalStatus::complete);
}

TEST_F(RAGIndexCoordinatorTest, UnreadableFilesAndFoldersAreRecordedOrPassedOver) {
    project.write("a.md", "# A\n");
    const auto locked = project.write("locked.md", "# Locked\n");
    project.write("private/inner.md", "# Inner\n");
    project.write("z.md", "# Z\n");
    fs::permissions(locked, fs::perms::none);
    fs::permissions(project.path() / "private", fs::perms::none);

    RAGIndexSnapshot snapshot;
    {
        const WithoutPermissionOverride unprivileged;
        if (std::ifstream(locked).is_open()) GTEST_SKIP() << "this user reads files whatever their permissions";
        snapshot = coordinator().refresh(root());
    }
    EXPECT_EQ(paths(snapshot), (std::vector<std::string>{"a.md", "z.md"}));
    EXPECT_EQ(snapshot.scannedFileCount, 3);
    EXPECT_EQ(snapshot.skippedFileCount, 1);
    EXPECT_EQ(snapshot.degradedReasons, std::vector<std::string>{"Unreadable text file: locked.md"});
}

TEST_F(RAGIndexCoordinatorTest, AProjectKeptUnderASecretLookingFolderIsIndexedNormally) {
    TemporaryDirectory home;
    const auto projectRoot = home.path() / "secret-santa" / "tokens-app";
    fs::create_directories(projectRoot / "src");
    std::ofstream(projectRoot / "src/app.ts") << "export function wrap() {}\n";
    const auto snapshot = coordinator().refresh(projectRoot.string());
    EXPECT_EQ(paths(snapshot), std::vector<std::string>{"src/app.ts"});
    EXPECT_EQ(snapshot.status, RAGRetrievalStatus::complete);
}

TEST_F(RAGIndexCoordinatorTest, AModificationDateOutsideTheStorableYearsIsClamped) {
    // ext4 keeps times of the years 1901 to 2446 only; tmpfs keeps any.
    std::string pattern = "/dev/shm/tolvarine-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removal(
        &pattern, [](const std::string* folder) { fs::remove_all(*folder); });
    const fs::path folder = pattern;
    std::ofstream(folder / "future.md") << "# Future\n";
    std::ofstream(folder / "past.md") << "# Past\n";
    const timespec far[2] = {{0, UTIME_OMIT}, {400'000'000'000, 0}};
    const timespec early[2] = {{0, UTIME_OMIT}, {-70'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "future.md").c_str(), far, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "past.md").c_str(), early, 0), 0);
    struct stat info {};
    ASSERT_EQ(::stat((folder / "past.md").c_str(), &info), 0);
    if (info.st_mtim.tv_sec != -70'000'000'000) GTEST_SKIP() << "the file system does not keep such times";

    const auto snapshot = coordinator().refresh(pattern);
    ASSERT_EQ(snapshot.documents.size(), 2u);
    EXPECT_EQ(documentOf(snapshot, "past.md")->modifiedAt, distantPast);
    EXPECT_EQ(documentOf(snapshot, "future.md")->modifiedAt, dateRangeEnd - std::chrono::microseconds(1));
    EXPECT_EQ(coordinator().storedSnapshot()->documents.size(), 2u);
}

TEST_F(RAGIndexCoordinatorTest, AStopThrowsAndStoresNothing) {
    project.write("a.md", "# A\n");
    const auto stored = coordinator().refresh(root());
    project.write("b.md", "# B\n");

    std::stop_source early;
    early.request_stop();
    EXPECT_THROW(coordinator().refresh(root(), early.get_token()), RAGIndexBuildCancelled);

    // A stop that arrives once the build has begun: when the stored index has been read.
    std::stop_source during;
    const auto opener = LocalSQLiteStore::ragIndexStoreOpener();
    const RAGIndexCoordinator stopping(database, SecretRedactor(), limits(), [&](const std::string& path) {
        during.request_stop();
        return opener(path);
    });
    EXPECT_THROW(stopping.refresh(root(), during.get_token()), RAGIndexBuildCancelled);
    EXPECT_EQ(coordinator().storedSnapshot(), stored);
}

TEST_F(RAGIndexCoordinatorTest, AStoreThatFailsToLoadStartsAfreshAndOneThatFailsToWriteFailsTheBuild) {
    project.write("a.md", "# A\n");
    auto failing = std::make_shared<FailingStore>();
    int opened = 0;
    const RAGIndexCoordinator coordinatorOverFailingStore(
        "/nowhere/tolvarine.sqlite", SecretRedactor(), limits(), [&](const std::string&) {
            ++opened;
            struct Forward final : RAGIndexStoring {
                std::shared_ptr<FailingStore> store;
                std::optional<RAGIndexSnapshot> loadRAGIndexSnapshot() override {
                    return store->loadRAGIndexSnapshot();
                }
                void replaceRAGIndexSnapshot(const RAGIndexSnapshot& s) override { store->replaceRAGIndexSnapshot(s); }
            };
            auto forward = std::make_unique<Forward>();
            forward->store = failing;
            return forward;
        });
    EXPECT_THROW(coordinatorOverFailingStore.refresh(root()), TolvarineError);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(failing->replacements, 1);
    EXPECT_THROW(coordinatorOverFailingStore.storedSnapshot(), TolvarineError);

    failing->failReplace = false;
    const auto snapshot = coordinatorOverFailingStore.refresh(root());
    EXPECT_EQ(paths(snapshot), std::vector<std::string>{"a.md"});

    // An opener that cannot open the database: the load counts as no index, the write fails.
    const RAGIndexCoordinator unopenable("/nowhere/tolvarine.sqlite", SecretRedactor(), limits(),
                                         [](const std::string&) -> std::unique_ptr<RAGIndexStoring> {
                                             throw TolvarineError::sqlite("unable to open database file");
                                         });
    EXPECT_THROW(unopenable.refresh(root()), TolvarineError);
}

TEST_F(RAGIndexCoordinatorTest, WorkAlongsideTheWriteSeesTheSnapshotThatIsStored) {
    project.write("a.md", "# A\n");
    std::shared_ptr<const RAGIndexSnapshot> seen;
    const auto keep = [&](const std::shared_ptr<const RAGIndexSnapshot>& snapshot) { seen = snapshot; };
    const auto built = coordinator().build(root(), false, {}, keep);
    EXPECT_EQ(seen, built);
    EXPECT_EQ(coordinator().storedSnapshot(), *built);

    // Without a database, or for a folder that cannot be opened, the work is still done and nothing stored.
    seen.reset();
    const RAGIndexCoordinator memoryOnly(std::nullopt, SecretRedactor(), limits());
    EXPECT_EQ(paths(*memoryOnly.build(root(), false, {}, keep)), std::vector<std::string>{"a.md"});
    EXPECT_NE(seen, nullptr);
    const auto missing = coordinator().build(root() + "/missing", false, {}, keep);
    EXPECT_EQ(seen, missing);
    EXPECT_EQ(missing->degradedReasons,
              std::vector<std::string>{std::string(RAGIndexCoordinator::notEnumerableReason)});
    EXPECT_EQ(coordinator().storedSnapshot(), *built);

    // A failed write comes after the work; a stopped build never starts it.
    project.write("b.md", "# B\n");
    const RAGIndexCoordinator unwritable(database, SecretRedactor(), limits(),
                                         [](const std::string&) -> std::unique_ptr<RAGIndexStoring> {
                                             throw TolvarineError::sqlite("unable to open database file");
                                         });
    seen.reset();
    EXPECT_THROW(unwritable.build(root(), false, {}, keep), TolvarineError);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(paths(*seen), (std::vector<std::string>{"a.md", "b.md"}));
    EXPECT_EQ(coordinator().storedSnapshot(), *built);
    std::stop_source stopped;
    stopped.request_stop();
    seen.reset();
    EXPECT_THROW(coordinator().build(root(), false, stopped.get_token(), keep), RAGIndexBuildCancelled);
    EXPECT_EQ(seen, nullptr);
}

TEST_F(RAGIndexCoordinatorTest, WithoutADatabaseNothingIsKeptBetweenBuilds) {
    project.write("a.md", "# A\n");
    const RAGIndexCoordinator memoryOnly(std::nullopt, SecretRedactor(), limits());
    const auto first = memoryOnly.refresh(root());
    const auto second = memoryOnly.refresh(root());
    EXPECT_NE(first.salt, second.salt);
    EXPECT_EQ(first.fingerprint, second.fingerprint);
    EXPECT_EQ(memoryOnly.storedSnapshot(), std::nullopt);
}

TEST_F(RAGIndexCoordinatorTest, AMissingProjectFolderGivesTheEmptySnapshotAndKeepsTheStoredIndex) {
    project.write("a.md", "# A\n");
    const auto stored = coordinator().refresh(root());
    const auto snapshot = coordinator().refresh((project.path() / "gone").string());
    EXPECT_EQ(snapshot.degradedReasons, std::vector<std::string>{"Project files could not be enumerated."});
    EXPECT_EQ(snapshot.status, RAGRetrievalStatus::incomplete);
    EXPECT_EQ(coordinator().storedSnapshot(), stored);
}

TEST_F(RAGIndexCoordinatorTest, TheDatabaseHoldsNoTextOfTheProject) {
    const std::string canary = "zq-canary-4417-fixture";
    project.write("src/app.py", "def handler():\n    marker = '" + canary + "'\n    return marker\n");
    project.write("notes/todo.md", "# Plan\n" + canary + " appears here too\n");
    const auto snapshot = coordinator().refresh(root());
    ASSERT_EQ(snapshot.documents.size(), 2u);
    ASSERT_FALSE(snapshot.postings.empty());
    const auto bytes = readFile(database);
    EXPECT_EQ(bytes.find(canary), std::string::npos);
    EXPECT_EQ(bytes.find("marker"), std::string::npos);
    EXPECT_EQ(bytes.find("appears here"), std::string::npos);
}

}  // namespace
