/*
 * Picks chunk ids from a term's postings, keeping their order. Only content postings count towards
 * the limit, and fewer may be returned.
 */
#include "retrieval/RAGKeyedIndexRecords.hpp"

namespace tolvarine {

std::vector<RAGDigest> RAGKeyedIndexRecords::firstContentChunks(const RAGDigest& termDigest, std::size_t count) const {
    std::vector<RAGDigest> chunks;
    for (const auto& posting : postings(termDigest)) {
        if (chunks.size() >= count) break;
        if (posting.field == RAGPostingField::content) chunks.push_back(posting.chunkID);
    }
    return chunks;
}

}  // namespace tolvarine
