// The index snapshot of a small project folder, made the way the index build makes one: the walk's
// skip rule on relative paths, no symbolic link followed, languages from extensions, each file hashed and
// parsed, every list sorted as the store keeps it. It stands in for the index coordinator in the
// retrieval tests and benchmark; it keeps no state and checks no file's text for secrets.
#pragma once

#include "context/PromptPrivacy.hpp"
#include "foundation/Paths.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "retrieval/RAGFileParser.hpp"
#include "retrieval/RAGIndexFileSelection.hpp"
#include "retrieval/RAGIndexLimits.hpp"
#include "retrieval/RAGIndexSnapshot.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tolvarine::test {

inline constexpr std::string_view snapshotSalt = "5d7e9f11-2a3b-4c5d-8e9f-0a1b2c3d4e5f";

/// Adds one file, named by its path relative to the root, to the snapshot (nothing when it has no
/// language or cannot be read as UTF-8 text). The lists are sorted afterwards by `sortAsStored`.
inline void addFile(RAGIndexSnapshot& snapshot, const std::filesystem::path& root, const std::string& relativePath) {
    const auto language = RAGIndexFileSelection::language(relativePath, relativePath);
    if (!language) return;
    const auto body = readRegularFile(root / relativePath, RAGIndexLimits::standard().maximumFileBytes);
    if (!body || !isValidUtf8(*body)) return;
    RAGIndexedDocument document;
    document.relativePath = relativePath;
    document.language = *language;
    document.size = static_cast<std::int64_t>(body->size());
    std::error_code error;
    const auto written = std::filesystem::last_write_time(root / relativePath, error);
    if (!error) {
        document.modifiedAt =
            std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::file_clock::to_sys(written));
    }
    document.contentFingerprint = RAGIndexFileSelection::hash(*body);
    auto parsed = RAGFileParser::parse(*body, document, snapshot.salt, RAGIndexLimits::standard().maximumChunksPerFile);
    snapshot.documents.push_back(document);
    snapshot.chunks.insert(snapshot.chunks.end(), parsed.chunks.begin(), parsed.chunks.end());
    snapshot.postings.insert(snapshot.postings.end(), parsed.postings.begin(), parsed.postings.end());
    snapshot.edges.insert(snapshot.edges.end(), parsed.edges.begin(), parsed.edges.end());
    ++snapshot.scannedFileCount;
}

/// Documents by path, chunks by id, postings by term digest then chunk id, edges by source then target.
inline void sortAsStored(RAGIndexSnapshot& snapshot) {
    auto& s = snapshot;
    std::sort(s.documents.begin(), s.documents.end(),
              [](const auto& a, const auto& b) { return a.relativePath < b.relativePath; });
    std::sort(s.chunks.begin(), s.chunks.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::sort(s.postings.begin(), s.postings.end(), [](const auto& a, const auto& b) {
        return std::tie(a.termDigest, a.chunkID) < std::tie(b.termDigest, b.chunkID);
    });
    std::sort(s.edges.begin(), s.edges.end(), [](const auto& a, const auto& b) {
        return std::tie(a.sourceChunkID, a.targetDigest) < std::tie(b.sourceChunkID, b.targetDigest);
    });
}

/// The complete snapshot of every indexable file under `root`.
inline RAGIndexSnapshot snapshotOf(const std::filesystem::path& root, std::string_view salt = snapshotSalt) {
    namespace fs = std::filesystem;
    RAGIndexSnapshot snapshot;
    snapshot.salt = std::string(salt);
    snapshot.status = RAGRetrievalStatus::complete;
    snapshot.generatedAt = currentDate();
    const SecretRedactor redactor;
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const auto relative = RAGIndexFileSelection::relativePath(it->path().string(), root.string());
        const auto type = it->symlink_status(error).type();
        if (RAGIndexFileSelection::shouldSkip(relative, type == fs::file_type::directory, redactor)) {
            if (type == fs::file_type::directory) it.disable_recursion_pending();
            continue;
        }
        if (type == fs::file_type::regular) files.push_back(relative);
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) addFile(snapshot, root, file);
    sortAsStored(snapshot);
    std::string fingerprints;
    for (const auto& document : snapshot.documents) fingerprints += document.contentFingerprint.hex() + "\n";
    snapshot.fingerprint = PromptPrivacy::fingerprint(fingerprints);
    return snapshot;
}

}  // namespace tolvarine::test
