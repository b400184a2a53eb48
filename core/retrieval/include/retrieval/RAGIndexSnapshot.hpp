// The whole digest-only index of one project: its documents, chunks, postings and structure edges with
// the salt of its digests, its fingerprint and how complete it is. The store keeps it in tables of its
// own, so it has no JSON form.
#pragma once

#include "context/RAGRetrievalStatus.hpp"
#include "context/RAGSkippedFile.hpp"
#include "foundation/Dates.hpp"
#include "retrieval/RAGIndexPosting.hpp"
#include "retrieval/RAGIndexedChunk.hpp"
#include "retrieval/RAGIndexedDocument.hpp"
#include "retrieval/RAGIndexedFileState.hpp"
#include "retrieval/RAGStructureEdge.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Each list is sorted as stored: documents by relative path, chunks by id, postings by term digest
/// then chunk id, edges by source chunk id then target digest (digests in byte order, which is the
/// order of their hex text).
struct RAGIndexSnapshot {
    /// The index fingerprint; for an empty snapshot the fingerprint of its reason.
    std::string fingerprint;
    /// A random UUID text, kept by every refresh of the index and prefixed to every salted digest.
    std::string salt;
    /// `complete` when the build recorded no degraded reason, `incomplete` otherwise.
    RAGRetrievalStatus status = RAGRetrievalStatus::incomplete;
    Date generatedAt = distantPast;
    std::vector<RAGIndexedDocument> documents;
    std::vector<RAGIndexedChunk> chunks;
    std::vector<RAGIndexPosting> postings;
    std::vector<RAGStructureEdge> edges;
    /// Files the build accepted as candidates, and the entries it passed over for their name or depth.
    std::int64_t scannedFileCount = 0;
    /// Candidate files the build did not index, and the entries it passed over for their name or depth.
    std::int64_t skippedFileCount = 0;
    /// Why the index is incomplete, in the order found.
    std::vector<std::string> degradedReasons;
    /// The first `maximumSkippedFiles` of the entries `skippedFileCount` counts, in the order found, with
    /// why each was left out.
    std::vector<RAGSkippedFile> skippedFiles;
    /// The file-system state of the documents a refresh may trust without reading them, by relative path.
    /// Bookkeeping of the build, not part of the index: equality leaves it out.
    std::vector<RAGIndexedFileState> fileStates;

    /// A build keeps the first this many degraded reasons.
    static constexpr std::size_t maximumDegradedReasons = 12;
    /// A build lists the first this many skipped entries.
    static constexpr std::size_t maximumSkippedFiles = 50;

    /// Stands for an index that could not be built: the fingerprint is PromptPrivacy's fingerprint of
    /// "empty:" + reason (so trimmed), the salt a fresh random UUID in upper case, the status
    /// `incomplete`, no records, both counts 0, and the reason, untrimmed, as its only degraded reason.
    /// Stores nothing.
    static RAGIndexSnapshot empty(std::string_view reason, Date generatedAt = currentDate());

    /// Every field but `fileStates`.
    friend bool operator==(const RAGIndexSnapshot& a, const RAGIndexSnapshot& b) {
        return a.fingerprint == b.fingerprint && a.salt == b.salt && a.status == b.status &&
               a.generatedAt == b.generatedAt && a.documents == b.documents && a.chunks == b.chunks &&
               a.postings == b.postings && a.edges == b.edges && a.scannedFileCount == b.scannedFileCount &&
               a.skippedFileCount == b.skippedFileCount && a.degradedReasons == b.degradedReasons &&
               a.skippedFiles == b.skippedFiles;
    }
};

}  // namespace tolvarine
