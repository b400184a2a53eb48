/*
 * Answers lookups in one read-only index snapshot by chunk id, path, term or symbol. Tables of
 * digests and positions, sorted for binary search, point back into the snapshot's lists, and the
 * index shares ownership of the snapshot to keep them alive. The constructor builds the tables for
 * ids, postings and edges; those for paths and symbols are made on first use, once even across
 * threads. When keyed records are given, the posting and edge tables are not built and content
 * postings come from the records.
 */
#include "retrieval/RAGSnapshotIndex.hpp"

#include "foundation/Text.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace tolvarine {

namespace {

// Positions are stored in 32 bits, and a longer list would have its positions cut short. The limit
// also lets the 32-bit loop counters used on these lists reach the end.
template <typename List>
void requirePositions(const List& list) {
    if (list.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("index snapshot too large to look up");
    }
}

// Each (key, position) pair of a list, sorted by key then position, so a key's run lists its records in
// snapshot order.
template <typename List, typename Key>
std::vector<RAGSnapshotIndex::Positions::Entry> tableOf(const List& list, Key key) {
    std::vector<RAGSnapshotIndex::Positions::Entry> table;
    table.reserve(list.size());
    for (std::size_t position = 0; position < list.size(); ++position) {
        // A null key leaves the record out of the table, as for a chunk without a symbol.
        if (const RAGDigest* digest = key(list[position])) {
            table.emplace_back(*digest, static_cast<std::uint32_t>(position));
        }
    }
    // Lists come sorted by their key more often than not (the chunks by id): then no sort is needed.
    if (!std::is_sorted(table.begin(), table.end())) std::sort(table.begin(), table.end());
    return table;
}

}  // namespace

RAGSnapshotIndex::RAGSnapshotIndex(std::shared_ptr<const RAGIndexSnapshot> snapshot)
    : RAGSnapshotIndex(std::move(snapshot), nullptr) {}

// A null snapshot is replaced by an empty one, so m_snapshot can be read everywhere without a
// test. Null records mean that lookups work from the snapshot's own postings.
RAGSnapshotIndex::RAGSnapshotIndex(std::shared_ptr<const RAGIndexSnapshot> snapshot,
                                   std::shared_ptr<const RAGKeyedIndexRecords> records)
    : m_snapshot(snapshot ? std::move(snapshot) : std::make_shared<const RAGIndexSnapshot>()),
      m_records(std::move(records)) {
    const auto& chunks = m_snapshot->chunks;
    const auto& documents = m_snapshot->documents;
    requirePositions(chunks);
    requirePositions(documents);

    m_chunkIDs = tableOf(chunks, [](const RAGIndexedChunk& chunk) { return &chunk.id; });
    for (std::size_t k = 1; k < m_chunkIDs.size(); ++k) {
        if (m_chunkIDs[k].first != m_chunkIDs[k - 1].first) continue;
        // Stays empty while all ids are distinct. The first repeat fills it with each position
        // mapped to itself, and only the repeats are then changed.
        if (m_firstWithSameID.empty()) {
            m_firstWithSameID.resize(chunks.size());
            for (std::uint32_t position = 0; position < chunks.size(); ++position)
                m_firstWithSameID[position] = position;
        }
        // Equal ids stand next to each other in ascending position, so the first one carries along
        // the run: for positions 4, 9 and 12, 9 takes the entry of 4, and 12 takes that of 9,
        // which is 4 by then.
        m_firstWithSameID[m_chunkIDs[k].second] = m_firstWithSameID[m_chunkIDs[k - 1].second];
    }
    if (m_records == nullptr) {
        const auto& postings = m_snapshot->postings;
        const auto& edges = m_snapshot->edges;
        requirePositions(postings);
        requirePositions(edges);
        m_edgesByTarget = tableOf(edges, [](const RAGStructureEdge& edge) { return &edge.targetDigest; });
        // Postings already in term order can be searched directly, which saves a second table of
        // the same length.
        m_postingsSorted = std::is_sorted(postings.begin(), postings.end(),
                                          [](const auto& a, const auto& b) { return a.termDigest < b.termDigest; });
        if (!m_postingsSorted) {
            m_postingsByTerm = tableOf(postings, [](const RAGIndexPosting& posting) { return &posting.termDigest; });
        }
        std::unordered_map<RAGDigest, std::uint32_t> chunkByID;
        chunkByID.reserve(chunks.size());
        for (std::uint32_t position = 0; position < chunks.size(); ++position) {
            // try_emplace keeps the first position of a repeated id, the same one that
            // chunkPosition returns.
            chunkByID.try_emplace(chunks[position].id, position);
        }
        m_postingChunks.reserve(postings.size());
        for (const auto& posting : postings) {
            const auto found = chunkByID.find(posting.chunkID);
            // A posting whose chunk is not in the snapshot still gets an entry, so that
            // m_postingChunks stays parallel to the postings.
            m_postingChunks.push_back(found == chunkByID.end() ? noChunk : found->second);
        }
    }

    const auto& states = m_snapshot->fileStates;
    // byPath fills its file state table only when this holds.
    m_fileStatesSorted = std::is_sorted(states.begin(), states.end(),
                                        [](const auto& a, const auto& b) { return a.relativePath < b.relativePath; });

    // One flag per chunk answers a test by position, while the two lists below give the matching
    // chunks in snapshot order.
    m_testFlags.resize(chunks.size());
    for (std::uint32_t position = 0; position < chunks.size(); ++position) {
        const auto& chunk = chunks[position];
        m_testFlags[position] = chunk.isTest ? 1 : 0;
        if (chunk.isTest) m_testChunks.push_back(position);
        if (chunk.isConfiguration) m_configurationChunks.push_back(position);
    }
}

// Groups the chunks by exact path, in order of first appearance. Only the stored text is
// lower-cased, so A.cpp and a.cpp remain two groups with equal text.
const std::vector<RAGSnapshotIndex::ChunkPath>& RAGSnapshotIndex::chunkPaths() const {
    std::call_once(m_deferred->chunkPathsMade, [this] {
        const auto& chunks = m_snapshot->chunks;
        std::unordered_map<std::string_view, std::size_t> pathGroups;
        auto& paths = m_deferred->chunkPaths;
        for (std::uint32_t position = 0; position < chunks.size(); ++position) {
            const auto& chunk = chunks[position];
            // The map holds an index into `paths`, not a pointer, because the vector may move its
            // elements as it grows.
            const auto [group, added] = pathGroups.try_emplace(chunk.relativePath, paths.size());
            if (added) paths.push_back({lowercased(chunk.relativePath), {}});
            paths[group->second].chunks.push_back(position);
        }
    });
    return m_deferred->chunkPaths;
}

// The table must be sorted by key. A key that is absent gives an empty range, since both searches
// then end at the same place.
RAGSnapshotIndex::Positions RAGSnapshotIndex::lookup(const Table& table, const RAGDigest& key) {
    const auto first =
        std::lower_bound(table.begin(), table.end(), key,
                         [](const Positions::Entry& entry, const RAGDigest& k) { return entry.first < k; });
    // The search starts at `first`, as no entry before it can hold the key.
    const auto last = std::upper_bound(
        first, table.end(), key, [](const RAGDigest& k, const Positions::Entry& entry) { return k < entry.first; });
    return Positions(std::span<const Positions::Entry>(first, last));
}

// Entries with equal ids are ordered by position, so a repeated id answers with its earliest
// chunk.
std::optional<std::uint32_t> RAGSnapshotIndex::chunkPosition(const RAGDigest& id) const {
    const auto found =
        std::lower_bound(m_chunkIDs.begin(), m_chunkIDs.end(), id,
                         [](const Positions::Entry& entry, const RAGDigest& key) { return entry.first < key; });
    // lower_bound gives the first id not below the one asked for, which may be a different id or
    // the end, so both are checked.
    if (found == m_chunkIDs.end() || found->first != id) return std::nullopt;
    return found->second;
}

// The pointer leads into the snapshot and is valid only as long as the snapshot lives.
const RAGIndexedChunk* RAGSnapshotIndex::chunk(const RAGDigest& id) const {
    const auto position = chunkPosition(id);
    return position ? &m_snapshot->chunks[*position] : nullptr;
}

// Both path tables are made together under one flag, so a lookup of either kind pays for both the
// first time.
const RAGSnapshotIndex::Deferred& RAGSnapshotIndex::byPath() const {
    std::call_once(m_deferred->pathsMade, [this] {
        const auto& documents = m_snapshot->documents;
        m_deferred->documentsByPath.reserve(documents.size());
        for (std::uint32_t position = 0; position < documents.size(); ++position) {
            // The first document with a path wins; later ones with the same path are not found
            // through this table.
            m_deferred->documentsByPath.try_emplace(documents[position].relativePath, position);
        }
        // File states that are not in path order leave their table empty, and fileState then
        // returns null for every path.
        if (!m_fileStatesSorted) return;
        const auto& states = m_snapshot->fileStates;
        m_deferred->fileStatesByPath.reserve(states.size());
        for (std::uint32_t position = 0; position < states.size(); ++position) {
            m_deferred->fileStatesByPath.try_emplace(states[position].relativePath, position);
        }
    });
    return *m_deferred;
}

// The lookup is by exact path, letter case included; null means that no document has it.
const RAGIndexedDocument* RAGSnapshotIndex::document(std::string_view relativePath) const {
    const auto& documents = byPath().documentsByPath;
    const auto found = documents.find(relativePath);
    return found == documents.end() ? nullptr : &m_snapshot->documents[found->second];
}

const RAGIndexedFileState* RAGSnapshotIndex::fileState(std::string_view relativePath) const {
    const auto& states = byPath().fileStatesByPath;
    const auto found = states.find(relativePath);
    return found == states.end() ? nullptr : &m_snapshot->fileStates[found->second];
}

RAGSnapshotIndex::Positions RAGSnapshotIndex::postingPositions(const RAGDigest& termDigest) const {
    // Unsorted postings need the separate table, whose entries can point to scattered positions.
    if (!m_postingsSorted) return lookup(m_postingsByTerm, termDigest);
    const auto& all = m_snapshot->postings;
    const auto first = std::lower_bound(
        all.begin(), all.end(), termDigest,
        [](const RAGIndexPosting& posting, const RAGDigest& digest) { return posting.termDigest < digest; });
    const auto last = std::upper_bound(
        first, all.end(), termDigest,
        [](const RAGDigest& digest, const RAGIndexPosting& posting) { return digest < posting.termDigest; });
    // In sorted postings a term's records are neighbours, so two bounds describe them: for terms
    // A, A, B, C the answer for B is 2 to 3, end excluded.
    return Positions(static_cast<std::uint32_t>(first - all.begin()), static_cast<std::uint32_t>(last - all.begin()));
}

// The position is filled in only when the result comes from the snapshot's postings. Chunks from
// the keyed records carry none, so a caller must be ready for both.
std::vector<std::pair<RAGDigest, std::optional<std::uint32_t>>> RAGSnapshotIndex::firstContentPostings(
    const RAGDigest& termDigest, std::size_t count) const {
    std::vector<std::pair<RAGDigest, std::optional<std::uint32_t>>> found;
    if (count == 0) return found;
    if (m_records != nullptr) {
        for (auto& chunk : m_records->firstContentChunks(termDigest, count)) found.emplace_back(chunk, std::nullopt);
        return found;
    }
    const auto positions = postingPositions(termDigest);
    // Postings of other fields are passed over without counting toward `count`, so the walk may
    // read far more postings than it returns.
    for (std::size_t k = 0; k < positions.size() && found.size() < count; ++k) {
        const auto& posting = m_snapshot->postings[positions[k]];
        if (posting.field == RAGPostingField::content) found.emplace_back(posting.chunkID, positions[k]);
    }
    return found;
}

// The table is built on the first call. Chunks that share a symbol come back in snapshot order,
// and an unknown symbol gives an empty result.
RAGSnapshotIndex::Positions RAGSnapshotIndex::chunksDeclaring(const RAGDigest& symbolDigest) const {
    std::call_once(m_deferred->symbolsMade, [this] {
        m_deferred->chunksBySymbol = tableOf(m_snapshot->chunks, [](const RAGIndexedChunk& chunk) {
            // The address is that of the digest inside the snapshot's chunk, so it stays valid
            // while tableOf copies it.
            return chunk.symbolDigest ? &*chunk.symbolDigest : nullptr;
        });
    });
    return lookup(m_deferred->chunksBySymbol, symbolDigest);
}

}  // namespace tolvarine
