// The postings and structure edges of an index read by key from where they are kept (the store), for an
// index whose snapshot leaves them out: one retrieval reads those of a few dozen digests, while a
// project's postings run into the millions.
#pragma once

#include "retrieval/RAGDigest.hpp"
#include "retrieval/RAGIndexPosting.hpp"
#include "retrieval/RAGStructureEdge.hpp"

#include <cstddef>
#include <vector>

namespace tolvarine {

class RAGKeyedIndexRecords {
public:
    virtual ~RAGKeyedIndexRecords() = default;

    /// The postings of a term digest, in snapshot order (by chunk id). Throws what reading them throws.
    virtual std::vector<RAGIndexPosting> postings(const RAGDigest& termDigest) const = 0;
    /// The chunk ids of the first `count` postings of a term digest whose field is "content", in snapshot
    /// order. Throws what reading them throws.
    virtual std::vector<RAGDigest> firstContentChunks(const RAGDigest& termDigest, std::size_t count) const;
    /// The structure edges that point at a digest, in snapshot order. Throws what reading them throws.
    virtual std::vector<RAGStructureEdge> edgesTo(const RAGDigest& targetDigest) const = 0;

protected:
    RAGKeyedIndexRecords() = default;
    RAGKeyedIndexRecords(const RAGKeyedIndexRecords&) = default;
    RAGKeyedIndexRecords& operator=(const RAGKeyedIndexRecords&) = default;
};

}  // namespace tolvarine
