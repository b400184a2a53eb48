// Hand-made additions to an index snapshot, for the retrieval tests: one file hashed and parsed the way
// the index build does it but without its checks (so also a file the build would leave out for its
// secret-shaped text or path, as a stale snapshot may still name it), and the lists sorted again as the
// store keeps them.
#pragma once

#include "foundation/Paths.hpp"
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

}  // namespace tolvarine::test
