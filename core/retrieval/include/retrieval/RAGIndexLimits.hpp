// The bounds of one index build.
#pragma once

#include <cstdint>

namespace tolvarine {

/// The caller gives all four; a field left at 0 admits nothing.
struct RAGIndexLimits {
    /// Candidate files accepted before the walk stops.
    std::int64_t maximumCandidateFiles = 0;
    /// Largest file size, in bytes, that is read; larger files are skipped.
    std::int64_t maximumFileBytes = 0;
    /// Chunks kept from one file, the first ones in line order.
    std::int64_t maximumChunksPerFile = 0;
    /// Chunks the whole index may hold.
    std::int64_t maximumProjectChunks = 0;

    /// The bounds the task evidence collection and the retrieval evaluation build with.
    static constexpr RAGIndexLimits standard() { return {50'000, 524'288, 128, 250'000}; }

    friend bool operator==(const RAGIndexLimits&, const RAGIndexLimits&) = default;
};

}  // namespace tolvarine
