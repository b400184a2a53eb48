// The orders of an index snapshot's lists, shared by the build that sorts them and the store that reads
// them back, and the merge of sorted additions into a sorted list without a second copy of it.
#pragma once

#include "retrieval/RAGIndexPosting.hpp"
#include "retrieval/RAGIndexedChunk.hpp"
#include "retrieval/RAGIndexedDocument.hpp"
#include "retrieval/RAGStructureEdge.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace tolvarine {

struct RAGIndexOrder {
    RAGIndexOrder() = delete;

    /// The order of two digests' bytes (so of their hex texts), read as four big-endian words: sorting the
    /// postings compares digests tens of millions of times.
    static int compare(const RAGDigest& a, const RAGDigest& b) {
        for (std::size_t offset = 0; offset < a.bytes.size(); offset += 8) {
            std::uint64_t left = 0;
            std::uint64_t right = 0;
            std::memcpy(&left, a.bytes.data() + offset, 8);
            std::memcpy(&right, b.bytes.data() + offset, 8);
            if (left != right) return __builtin_bswap64(left) < __builtin_bswap64(right) ? -1 : 1;
        }
        return 0;
    }

    /// By relative path, in byte order.
    static bool documents(const RAGIndexedDocument& a, const RAGIndexedDocument& b) {
        return a.relativePath < b.relativePath;
    }
    /// By id.
    static bool chunks(const RAGIndexedChunk& a, const RAGIndexedChunk& b) { return compare(a.id, b.id) < 0; }
    /// By term digest, then chunk id.
    static bool postings(const RAGIndexPosting& a, const RAGIndexPosting& b) {
        const int term = compare(a.termDigest, b.termDigest);
        return term != 0 ? term < 0 : compare(a.chunkID, b.chunkID) < 0;
    }
    /// By source chunk id, then target digest.
    static bool edges(const RAGStructureEdge& a, const RAGStructureEdge& b) {
        const int source = compare(a.sourceChunkID, b.sourceChunkID);
        return source != 0 ? source < 0 : compare(a.targetDigest, b.targetDigest) < 0;
    }

    /// Merges `additions`, sorted by `less`, into `sorted`, also sorted by it; records that compare equal
    /// keep `sorted`'s before `additions`'. Works from the back, in place.
    template <typename Record, typename Less>
    static void mergeInto(std::vector<Record>& sorted, std::vector<Record>&& additions, Less less) {
        if (additions.empty()) return;
        if (sorted.empty()) {
            sorted = std::move(additions);
            return;
        }
        std::size_t kept = sorted.size();
        std::size_t added = additions.size();
        sorted.resize(kept + added);
        for (std::size_t write = sorted.size(); added > 0;) {
            if (kept > 0 && less(additions[added - 1], sorted[kept - 1])) {
                sorted[--write] = std::move(sorted[--kept]);
            } else {
                sorted[--write] = std::move(additions[--added]);
            }
        }
        additions.clear();
    }

    /// Sorts a list that is mostly in order already (as a table written in order reads back): the
    /// records that break the order are set aside, sorted and merged back, so a list in order costs one
    /// pass.
    template <typename Record, typename Less>
    static void sortNearlySorted(std::vector<Record>& records, Less less) {
        std::vector<Record> outOfOrder;
        std::size_t inOrder = 0;
        for (std::size_t index = 0; index < records.size(); ++index) {
            if (inOrder > 0 && less(records[index], records[inOrder - 1])) {
                outOfOrder.push_back(std::move(records[index]));
            } else {
                if (inOrder != index) records[inOrder] = std::move(records[index]);
                ++inOrder;
            }
        }
        records.resize(inOrder);
        std::stable_sort(outOfOrder.begin(), outOfOrder.end(), less);
        mergeInto(records, std::move(outOfOrder), less);
    }
};

}  // namespace tolvarine
