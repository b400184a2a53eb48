// The store's operations on the retrieval index tables: one project index spread over a key-value table
// for its scalar fields and one table per list. Digests live in memory as bytes and become lowercase hex
// text only here, at the database's boundary.
#include "store/LocalSQLiteStore.hpp"

#include "SQLiteStatement.hpp"

#include "StoreSchema.hpp"

#include "foundation/TolvarineError.hpp"
#include "retrieval/RAGIndexOrder.hpp"
#include "retrieval/RAGIndexSnapshot.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <tuple>
#include <type_traits>
#include <unordered_set>

namespace tolvarine {

using store_detail::SQLiteStatement;

namespace {

constexpr std::string_view insertMetadataStatement = "INSERT INTO rag_index_metadata (key, value) VALUES (?, ?);";
constexpr std::string_view insertDocumentStatement =
    "INSERT INTO rag_documents (relative_path, language, size_bytes, modified_at, content_fingerprint, index_status) "
    "VALUES (?, ?, ?, ?, ?, ?);";
constexpr std::string_view insertChunkStatement =
    "INSERT INTO rag_chunks (id, relative_path, start_line, end_line, content_fingerprint, symbol_kind, "
    "symbol_digest, is_test, is_configuration) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);";
constexpr std::string_view insertPostingStatement =
    "INSERT OR REPLACE INTO rag_postings (term_digest, chunk_id, frequency, field) VALUES (?, ?, ?, ?);";
constexpr std::string_view insertEdgeStatement =
    "INSERT OR REPLACE INTO rag_structure_edges (source_chunk_id, target_digest, kind, distance) VALUES (?, ?, ?, ?);";

constexpr std::string_view selectMetadataStatement = "SELECT key, value FROM rag_index_metadata;";
constexpr std::string_view selectDocumentsStatement =
    "SELECT relative_path, language, size_bytes, modified_at, content_fingerprint, index_status FROM rag_documents "
    "ORDER BY relative_path;";
// The three long lists are read in the order their rows were written, which a replacement writes sorted,
// and sorted in memory: a read through the key's index would look every row up in the table again.
constexpr std::string_view selectChunksStatement =
    "SELECT id, relative_path, start_line, end_line, content_fingerprint, symbol_kind, symbol_digest, is_test, "
    "is_configuration FROM rag_chunks;";
constexpr std::string_view selectPostingsStatement =
    "SELECT term_digest, chunk_id, frequency, field FROM rag_postings;";
constexpr std::string_view selectEdgesStatement =
    "SELECT source_chunk_id, target_digest, kind, distance FROM rag_structure_edges;";

constexpr std::array<std::string_view, 5> deleteAllStatements = {
    "DELETE FROM rag_index_metadata;", "DELETE FROM rag_documents;", "DELETE FROM rag_chunks;",
    "DELETE FROM rag_postings;", "DELETE FROM rag_structure_edges;"};

constexpr std::array<std::string_view, 3> dropSecondaryIndexStatements = {
    "DROP INDEX IF EXISTS rag_postings_chunk_idx;", "DROP INDEX IF EXISTS rag_chunks_path_idx;",
    "DROP INDEX IF EXISTS rag_edges_target_idx;"};

// ---- values at the boundary -------------------------------------------------------------------------

constexpr char hexDigits[] = "0123456789abcdef";

// The hex text of each digest parameter of a statement, kept where the database reads it at the step:
// writing millions of postings then copies none of it.
class DigestParameters {
public:
    void bind(SQLiteStatement& statement, int index, const RAGDigest& digest) {
        auto& text = m_texts.at(static_cast<std::size_t>(index));
        for (std::size_t byte = 0; byte < digest.bytes.size(); ++byte) {
            text[2 * byte] = hexDigits[digest.bytes[byte] >> 4];
            text[2 * byte + 1] = hexDigits[digest.bytes[byte] & 0x0F];
        }
        statement.bindStaticText(index, std::string_view(text.data(), text.size()));
    }

private:
    std::array<std::array<char, 64>, 10> m_texts{};
};

// Integers declared 32-bit are read as 32-bit values and widened, as the columns' readers always have.
std::int64_t column32(const SQLiteStatement& statement, int index) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(statement.columnInt64(index)));
}

constexpr std::int64_t int32Minimum = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t int32Maximum = std::numeric_limits<std::int32_t>::max();

void requireInt32(std::int64_t value, std::string_view column) {
    if (value < int32Minimum || value > int32Maximum) {
        throw TolvarineError::sqlite("The retrieval index value " + std::to_string(value) + " of " +
                                     std::string(column) + " lies outside the 32-bit range of its column.");
    }
}

// Each value that goes into a 32-bit column, checked before anything is written.
void requireStorableRanges(const RAGIndexSnapshot& snapshot) {
    for (const auto& chunk : snapshot.chunks) {
        requireInt32(chunk.startLine, "rag_chunks.start_line");
        requireInt32(chunk.endLine, "rag_chunks.end_line");
    }
    for (const auto& posting : snapshot.postings) requireInt32(posting.frequency, "rag_postings.frequency");
    for (const auto& edge : snapshot.edges) requireInt32(edge.distance, "rag_structure_edges.distance");
}

// An optional "+" or "-" and one or more ASCII digits, within 64 bits; nothing otherwise.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

using Metadata = std::map<std::string, std::string, std::less<>>;

Metadata ragMetadata(sqlite3* db) {
    SQLiteStatement statement(db, selectMetadataStatement);
    Metadata metadata;
    while (statement.step()) {
        auto key = statement.columnText(0);
        auto value = statement.columnText(1);
        if (key && value) metadata.insert_or_assign(std::move(*key), std::move(*value));
    }
    return metadata;
}

const std::string* metadataValue(const Metadata& metadata, std::string_view key) {
    const auto found = metadata.find(key);
    return found == metadata.end() ? nullptr : &found->second;
}

// ---- file states --------------------------------------------------------------------------------------

// The file states as one metadata text: the index fingerprint on the first line, then a line per state,
// "size modified changed inode path", the path last and whole. A path with a line break has no state.
std::string encodedFileStates(const RAGIndexSnapshot& snapshot) {
    std::string text = snapshot.fingerprint + "\n";
    for (const auto& state : snapshot.fileStates) {
        if (state.relativePath.find('\n') != std::string::npos) continue;
        text += std::to_string(state.size) + ' ' + std::to_string(state.modifiedNanoseconds) + ' ' +
                std::to_string(state.changedNanoseconds) + ' ' + std::to_string(state.inode) + ' ' +
                state.relativePath + '\n';
    }
    return text;
}

// The states of a text `encodedFileStates` wrote for the index with this fingerprint; none for any other
// text, and a line that cannot be read is left out.
std::vector<RAGIndexedFileState> decodedFileStates(const std::string* text, std::string_view fingerprint) {
    std::vector<RAGIndexedFileState> states;
    if (text == nullptr) return states;
    std::string_view rest = *text;
    const auto line = [&]() -> std::optional<std::string_view> {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const auto found = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return found;
    };
    if (line() != fingerprint) return states;
    while (const auto next = line()) {
        std::string_view fields = *next;
        const auto number = [&](auto& value) {
            const auto [end, error] = std::from_chars(fields.data(), fields.data() + fields.size(), value);
            if (error != std::errc() || end == fields.data() + fields.size() || *end != ' ') return false;
            fields.remove_prefix(static_cast<std::size_t>(end - fields.data()) + 1);
            return true;
        };
        RAGIndexedFileState state;
        if (!number(state.size) || !number(state.modifiedNanoseconds) || !number(state.changedNanoseconds) ||
            !number(state.inode) || fields.empty()) {
            continue;
        }
        state.relativePath = std::string(fields);
        states.push_back(std::move(state));
    }
    std::sort(states.begin(), states.end(),
              [](const auto& a, const auto& b) { return a.relativePath < b.relativePath; });
    return states;
}

// ---- writes -----------------------------------------------------------------------------------------

void insertRAGMetadata(sqlite3* db, const RAGIndexSnapshot& snapshot, const std::string& degradedReasons) {
    // In ascending order of the key text; the file states only when there are some.
    std::vector<std::pair<std::string_view, std::string>> rows = {{
        {"degradedReasons", degradedReasons},
        {"fingerprint", snapshot.fingerprint},
        {"generatedAt", iso8601(snapshot.generatedAt)},
        {"salt", snapshot.salt},
        {"scannedFileCount", std::to_string(snapshot.scannedFileCount)},
        {"skippedFileCount", std::to_string(snapshot.skippedFileCount)},
        {"status", enumString(snapshot.status)},
    }};
    if (!snapshot.fileStates.empty()) rows.insert(rows.begin() + 1, {"fileStates", encodedFileStates(snapshot)});
    SQLiteStatement statement(db, insertMetadataStatement);
    for (const auto& [key, value] : rows) {
        statement.bindText(1, key);
        statement.bindText(2, value);
        statement.stepDone();
        statement.reset();
    }
}

void bindRow(SQLiteStatement& statement, DigestParameters& digests, const RAGIndexedDocument& document) {
    statement.bindText(1, document.relativePath);
    statement.bindText(2, enumName(document.language));
    statement.bindInt64(3, document.size);
    statement.bindDouble(4, unixSeconds(document.modifiedAt));
    digests.bind(statement, 5, document.contentFingerprint);
    statement.bindText(6, enumName(document.indexStatus));
}

void bindRow(SQLiteStatement& statement, DigestParameters& digests, const RAGIndexedChunk& chunk) {
    digests.bind(statement, 1, chunk.id);
    statement.bindText(2, chunk.relativePath);
    statement.bindInt64(3, chunk.startLine);
    statement.bindInt64(4, chunk.endLine);
    digests.bind(statement, 5, chunk.contentFingerprint);
    statement.bindOptionalText(6, chunk.symbolKind);
    if (chunk.symbolDigest) {
        digests.bind(statement, 7, *chunk.symbolDigest);
    } else {
        statement.bindNull(7);
    }
    statement.bindInt64(8, chunk.isTest ? 1 : 0);
    statement.bindInt64(9, chunk.isConfiguration ? 1 : 0);
}

void bindRow(SQLiteStatement& statement, DigestParameters& digests, const RAGIndexPosting& posting) {
    digests.bind(statement, 1, posting.termDigest);
    digests.bind(statement, 2, posting.chunkID);
    statement.bindInt64(3, posting.frequency);
    statement.bindText(4, enumName(posting.field));
}

void bindRow(SQLiteStatement& statement, DigestParameters& digests, const RAGStructureEdge& edge) {
    digests.bind(statement, 1, edge.sourceChunkID);
    digests.bind(statement, 2, edge.targetDigest);
    statement.bindText(3, edge.kind);
    statement.bindInt64(4, edge.distance);
}

template <typename Record>
struct TableRows;

template <>
struct TableRows<RAGIndexedDocument> {
    static constexpr std::string_view table = "rag_documents";
    static constexpr std::string_view insert = insertDocumentStatement;
};
template <>
struct TableRows<RAGIndexedChunk> {
    static constexpr std::string_view table = "rag_chunks";
    static constexpr std::string_view insert = insertChunkStatement;
};
template <>
struct TableRows<RAGIndexPosting> {
    static constexpr std::string_view table = "rag_postings";
    static constexpr std::string_view insert = insertPostingStatement;
};
template <>
struct TableRows<RAGStructureEdge> {
    static constexpr std::string_view table = "rag_structure_edges";
    static constexpr std::string_view insert = insertEdgeStatement;
};

// One row per record, in list order, through one prepared statement.
template <typename Record, typename Records>
void insertRows(sqlite3* db, const Records& records) {
    // Outlives the statement, which reads from it until it is finalized.
    DigestParameters digests;
    SQLiteStatement statement(db, TableRows<Record>::insert);
    for (const auto& record : records) {
        if constexpr (std::is_pointer_v<std::decay_t<decltype(record)>>) {
            bindRow(statement, digests, *record);
        } else {
            bindRow(statement, digests, record);
        }
        statement.stepDone();
        statement.reset();
    }
}

// ---- the difference between the stored rows and a snapshot of the same index ------------------------

// The stored rows of one table that the snapshot does not hold (by rowid) and the snapshot's records
// that are not stored.
template <typename Record>
struct TableDifference {
    std::vector<std::int64_t> staleRows;
    std::vector<const Record*> missingRecords;
};

// Reads the stored rows once, in the order they were written (for a table a replacement wrote, the key
// order but for the rows a refresh added at the end), beside the records, which are in key order with
// distinct keys. A row counts as present only when every column equals a record's, type included; any
// other row is stale and any record no row equals is missing. A row behind the walk (written later, or
// in no order) is looked up among the records passed; rows in odd orders or of odd types only make the
// difference larger, never wrong.
template <typename Record, typename ReadKey, typename CompareKey, typename SameRow>
TableDifference<Record> difference(sqlite3* db, std::string_view select, const std::vector<Record>& records,
                                   ReadKey readKey, CompareKey compareKey, SameRow sameRow) {
    enum class State : std::uint8_t { unseen, present, missing };
    std::vector<State> states(records.size(), State::unseen);
    TableDifference<Record> result;
    SQLiteStatement row(db, select);
    std::size_t next = 0;
    while (row.step()) {
        // A key of another type or form than the index writes matches no record.
        const auto key = readKey(row);
        if (!key) {
            result.staleRows.push_back(row.columnInt64(0));
            continue;
        }
        while (next < records.size() && compareKey(*key, records[next]) > 0) states[next++] = State::missing;
        if (next < records.size() && compareKey(*key, records[next]) == 0) {
            const bool same = sameRow(row, records[next]);
            states[next++] = same ? State::present : State::missing;
            if (!same) result.staleRows.push_back(row.columnInt64(0));
            continue;
        }
        if (next > 0 && compareKey(*key, records[next - 1]) <= 0) {
            // The first record whose key is not below the row's.
            const auto passed = records.begin() + static_cast<std::ptrdiff_t>(next);
            const auto found = std::partition_point(records.begin(), passed,
                                                    [&](const Record& record) { return compareKey(*key, record) > 0; });
            if (found != passed && states[static_cast<std::size_t>(found - records.begin())] == State::missing &&
                compareKey(*key, *found) == 0 && sameRow(row, *found)) {
                states[static_cast<std::size_t>(found - records.begin())] = State::present;
                continue;
            }
        }
        result.staleRows.push_back(row.columnInt64(0));
    }
    for (std::size_t index = 0; index < records.size(); ++index) {
        if (states[index] != State::present) result.missingRecords.push_back(&records[index]);
    }
    return result;
}

bool isText(const SQLiteStatement& statement, int index) {
    return statement.columnType(index) == SQLITE_TEXT;
}

bool isInteger(const SQLiteStatement& statement, int index, std::int64_t value) {
    return statement.columnType(index) == SQLITE_INTEGER && statement.columnInt64(index) == value;
}

bool sameText(const SQLiteStatement& statement, int index, std::string_view value) {
    return isText(statement, index) && statement.columnView(index) == value;
}

/// A digest column in the one form the index writes: 64 lowercase hexadecimal digits as text.
std::optional<RAGDigest> storedDigest(const SQLiteStatement& statement, int index) {
    if (!isText(statement, index)) return std::nullopt;
    return RAGDigest::fromLowercaseHex(statement.columnView(index));
}

bool sameDigest(const SQLiteStatement& statement, int index, const RAGDigest& digest) {
    return storedDigest(statement, index) == digest;
}

int order(std::string_view a, std::string_view b) {
    const int result = a.compare(b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int order(const RAGDigest& a, const RAGDigest& b) {
    return RAGIndexOrder::compare(a, b);
}

TableDifference<RAGIndexedDocument> documentDifference(sqlite3* db, const std::vector<RAGIndexedDocument>& records) {
    return difference(
        db,
        "SELECT rowid, relative_path, language, size_bytes, modified_at, content_fingerprint, index_status FROM "
        "rag_documents;",
        records,
        [](const SQLiteStatement& row) { return isText(row, 1) ? std::optional(row.columnView(1)) : std::nullopt; },
        [](std::string_view path, const RAGIndexedDocument& document) {
            return order(path, std::string_view(document.relativePath));
        },
        [](const SQLiteStatement& row, const RAGIndexedDocument& document) {
            return sameText(row, 2, enumName(document.language)) && isInteger(row, 3, document.size) &&
                   row.columnType(4) == SQLITE_FLOAT && row.columnDouble(4) == unixSeconds(document.modifiedAt) &&
                   sameDigest(row, 5, document.contentFingerprint) && sameText(row, 6, enumName(document.indexStatus));
        });
}

TableDifference<RAGIndexedChunk> chunkDifference(sqlite3* db, const std::vector<RAGIndexedChunk>& records) {
    return difference(
        db,
        "SELECT rowid, id, relative_path, start_line, end_line, content_fingerprint, symbol_kind, symbol_digest, "
        "is_test, is_configuration FROM rag_chunks;",
        records, [](const SQLiteStatement& row) { return storedDigest(row, 1); },
        [](const RAGDigest& id, const RAGIndexedChunk& chunk) { return order(id, chunk.id); },
        [](const SQLiteStatement& row, const RAGIndexedChunk& chunk) {
            const bool kind = chunk.symbolKind ? sameText(row, 6, *chunk.symbolKind) : row.columnType(6) == SQLITE_NULL;
            const bool symbol =
                chunk.symbolDigest ? sameDigest(row, 7, *chunk.symbolDigest) : row.columnType(7) == SQLITE_NULL;
            return sameText(row, 2, chunk.relativePath) && isInteger(row, 3, chunk.startLine) &&
                   isInteger(row, 4, chunk.endLine) && sameDigest(row, 5, chunk.contentFingerprint) && kind && symbol &&
                   isInteger(row, 8, chunk.isTest ? 1 : 0) && isInteger(row, 9, chunk.isConfiguration ? 1 : 0);
        });
}

struct DigestPair {
    RAGDigest first;
    RAGDigest second;
};

std::optional<DigestPair> storedDigestPair(const SQLiteStatement& row) {
    auto first = storedDigest(row, 1);
    auto second = first ? storedDigest(row, 2) : std::nullopt;
    if (!second) return std::nullopt;
    return DigestPair{*first, *second};
}

// The field is part of the stored key but not of the order: a term and a chunk make at most one posting.
TableDifference<RAGIndexPosting> postingDifference(sqlite3* db, const std::vector<RAGIndexPosting>& records) {
    return difference(
        db, "SELECT rowid, term_digest, chunk_id, field, frequency FROM rag_postings;", records, storedDigestPair,
        [](const DigestPair& key, const RAGIndexPosting& posting) {
            const int term = order(key.first, posting.termDigest);
            return term != 0 ? term : order(key.second, posting.chunkID);
        },
        [](const SQLiteStatement& row, const RAGIndexPosting& posting) {
            return sameText(row, 3, enumName(posting.field)) && isInteger(row, 4, posting.frequency);
        });
}

TableDifference<RAGStructureEdge> edgeDifference(sqlite3* db, const std::vector<RAGStructureEdge>& records) {
    return difference(
        db, "SELECT rowid, source_chunk_id, target_digest, kind, distance FROM rag_structure_edges;", records,
        [](const SQLiteStatement& row) -> std::optional<std::pair<DigestPair, std::string_view>> {
            auto pair = storedDigestPair(row);
            if (!pair || !isText(row, 3)) return std::nullopt;
            return std::pair(*pair, row.columnView(3));
        },
        [](const std::pair<DigestPair, std::string_view>& key, const RAGStructureEdge& edge) {
            int result = order(key.first.first, edge.sourceChunkID);
            if (result == 0) result = order(key.first.second, edge.targetDigest);
            return result != 0 ? result : order(key.second, std::string_view(edge.kind));
        },
        [](const SQLiteStatement& row, const RAGStructureEdge& edge) { return isInteger(row, 4, edge.distance); });
}

template <typename Record>
void apply(sqlite3* db, const TableDifference<Record>& difference) {
    if (!difference.staleRows.empty()) {
        SQLiteStatement remove(db, "DELETE FROM " + std::string(TableRows<Record>::table) + " WHERE rowid = ?;");
        for (const auto row : difference.staleRows) {
            remove.bindInt64(1, row);
            remove.stepDone();
            remove.reset();
        }
    }
    insertRows<Record>(db, difference.missingRecords);
}

// Strictly ascending keys: the lists are in the tables' key order and no two records share a primary
// key, which the difference needs. A list out of order takes the replacement of every row instead.
bool inStrictKeyOrder(const RAGIndexSnapshot& snapshot) {
    const auto strictly = [](const auto& list, auto less) {
        return std::adjacent_find(list.begin(), list.end(),
                                  [&](const auto& a, const auto& b) { return !less(a, b); }) == list.end();
    };
    return strictly(snapshot.documents, RAGIndexOrder::documents) && strictly(snapshot.chunks, RAGIndexOrder::chunks) &&
           strictly(snapshot.postings, RAGIndexOrder::postings) &&
           strictly(snapshot.edges, [](const RAGStructureEdge& a, const RAGStructureEdge& b) {
               return RAGIndexOrder::edges(a, b) || (!RAGIndexOrder::edges(b, a) && a.kind < b.kind);
           });
}

// The largest rowid of a table, found without a scan: the number of rows a list is reserved for, since a
// table the index wrote holds about as many rows. A stray large rowid reserves no more than 4 million.
std::size_t expectedRows(sqlite3* db, std::string_view table) {
    SQLiteStatement statement(db, "SELECT max(rowid) FROM " + std::string(table) + ";");
    if (!statement.step()) return 0;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(statement.columnInt64(0), 0, 4'000'000));
}

// ---- reads ------------------------------------------------------------------------------------------

std::vector<RAGIndexedDocument> loadRAGDocuments(sqlite3* db) {
    std::vector<RAGIndexedDocument> documents;
    SQLiteStatement row(db, selectDocumentsStatement);
    while (row.step()) {
        if (row.columnIsNull(0) || row.columnIsNull(1) || row.columnIsNull(4)) continue;
        const auto language = enumFromName<RAGIndexLanguage>(row.columnView(1));
        const auto fingerprint = RAGDigest::fromHex(row.columnView(4));
        if (!language || !fingerprint) continue;
        RAGIndexedDocument& document = documents.emplace_back();
        document.relativePath = std::string(row.columnView(0));
        document.language = *language;
        document.size = row.columnInt64(2);
        document.modifiedAt = dateFromUnixSeconds(row.columnDouble(3));
        document.contentFingerprint = *fingerprint;
        document.indexStatus =
            row.columnIsNull(5)
                ? RAGRetrievalStatus::incomplete
                : enumFromName<RAGRetrievalStatus>(row.columnView(5)).value_or(RAGRetrievalStatus::incomplete);
    }
    return documents;
}

std::vector<RAGIndexedChunk> loadRAGChunks(sqlite3* db) {
    std::vector<RAGIndexedChunk> chunks;
    chunks.reserve(expectedRows(db, "rag_chunks"));
    SQLiteStatement row(db, selectChunksStatement);
    while (row.step()) {
        if (row.columnIsNull(0) || row.columnIsNull(1) || row.columnIsNull(4)) continue;
        const auto id = RAGDigest::fromHex(row.columnView(0));
        const auto fingerprint = RAGDigest::fromHex(row.columnView(4));
        if (!id || !fingerprint) continue;
        RAGIndexedChunk& chunk = chunks.emplace_back();
        chunk.id = *id;
        chunk.relativePath = std::string(row.columnView(1));
        chunk.startLine = column32(row, 2);
        chunk.endLine = column32(row, 3);
        chunk.contentFingerprint = *fingerprint;
        if (!row.columnIsNull(5)) chunk.symbolKind = std::string(row.columnView(5));
        // A symbol digest that is not one reads as none.
        if (!row.columnIsNull(6)) chunk.symbolDigest = RAGDigest::fromHex(row.columnView(6));
        chunk.isTest = row.columnInt64(7) != 0;
        chunk.isConfiguration = row.columnInt64(8) != 0;
    }
    RAGIndexOrder::sortNearlySorted(chunks, RAGIndexOrder::chunks);
    return chunks;
}

std::vector<RAGIndexPosting> loadRAGPostings(sqlite3* db) {
    std::vector<RAGIndexPosting> postings;
    postings.reserve(expectedRows(db, "rag_postings"));
    SQLiteStatement row(db, selectPostingsStatement);
    while (row.step()) {
        if (row.columnIsNull(0) || row.columnIsNull(1) || row.columnIsNull(3)) continue;
        const auto term = RAGDigest::fromHex(row.columnView(0));
        const auto chunk = RAGDigest::fromHex(row.columnView(1));
        const auto field = enumFromName<RAGPostingField>(row.columnView(3));
        if (!term || !chunk || !field) continue;
        postings.push_back({*term, *chunk, column32(row, 2), *field});
    }
    RAGIndexOrder::sortNearlySorted(postings, RAGIndexOrder::postings);
    return postings;
}

std::vector<RAGStructureEdge> loadRAGEdges(sqlite3* db) {
    std::vector<RAGStructureEdge> edges;
    SQLiteStatement row(db, selectEdgesStatement);
    while (row.step()) {
        if (row.columnIsNull(0) || row.columnIsNull(1) || row.columnIsNull(2)) continue;
        const auto source = RAGDigest::fromHex(row.columnView(0));
        const auto target = RAGDigest::fromHex(row.columnView(1));
        if (!source || !target) continue;
        edges.push_back({*source, *target, std::string(row.columnView(2)), column32(row, 3)});
    }
    RAGIndexOrder::sortNearlySorted(edges, RAGIndexOrder::edges);
    return edges;
}

std::vector<std::string> degradedReasons(const std::string* text) {
    if (text == nullptr) return {};
    try {
        return json::decode<std::vector<std::string>>(Json::parse(*text));
    } catch (const std::exception&) {
        return {};
    }
}

// A read transaction, so that what is read in several statements is one stored index; none when the
// connection is in a transaction already. Ended on leaving, its failure ignored.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db) : m_db(sqlite3_get_autocommit(db) != 0 ? db : nullptr) {
        if (m_db != nullptr) store_detail::execute(m_db, "BEGIN;");
    }
    ~ReadTransaction() {
        if (m_db != nullptr) sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* m_db;
};

// The stored rows of the records of `paths` (ascending) that the snapshot holds: the documents at those
// paths, or the chunks of those paths with their postings and edges.
template <typename Record>
std::vector<const Record*> recordsOf(const std::vector<Record>& records, const auto& belongs) {
    std::vector<const Record*> found;
    for (const auto& record : records) {
        if (belongs(record)) found.push_back(&record);
    }
    return found;
}

bool containsPath(const std::vector<std::string>& sortedPaths, std::string_view path) {
    return std::binary_search(sortedPaths.begin(), sortedPaths.end(), path, std::less<>());
}

// Deletes the chunks of each path, with their postings and edges, through the path and chunk indexes.
void deleteRecordsOfPaths(sqlite3* db, const std::vector<std::string>& paths) {
    SQLiteStatement chunkIDs(db, "SELECT id FROM rag_chunks WHERE relative_path = ?;");
    SQLiteStatement deletePostings(db, "DELETE FROM rag_postings WHERE chunk_id = ?;");
    SQLiteStatement deleteEdges(db, "DELETE FROM rag_structure_edges WHERE source_chunk_id = ?;");
    SQLiteStatement deleteChunks(db, "DELETE FROM rag_chunks WHERE relative_path = ?;");
    std::vector<std::string> ids;
    for (const auto& path : paths) {
        ids.clear();
        chunkIDs.bindText(1, path);
        while (chunkIDs.step()) {
            if (const auto id = chunkIDs.columnText(0)) ids.push_back(*id);
        }
        chunkIDs.reset();
        for (const auto& id : ids) {
            for (auto* statement : {&deletePostings, &deleteEdges}) {
                statement->bindText(1, id);
                statement->stepDone();
                statement->reset();
            }
        }
        deleteChunks.bindText(1, path);
        deleteChunks.stepDone();
        deleteChunks.reset();
    }
}

}  // namespace

std::optional<RAGIndexSnapshot> LocalSQLiteStore::loadRAGIndexSnapshot() {
    return loadRAGIndexSnapshotHeadFirst({});
}

std::optional<RAGIndexSnapshot> LocalSQLiteStore::loadRAGIndexSnapshotHeadFirst(
    const std::function<void(const RAGIndexSnapshot& head)>& headLoaded) {
    auto guard = lock();
    const ReadTransaction reading(m_db);
    const auto metadata = ragMetadata(m_db);
    const auto* fingerprint = metadataValue(metadata, "fingerprint");
    const auto* salt = metadataValue(metadata, "salt");
    if (fingerprint == nullptr || salt == nullptr) return std::nullopt;

    RAGIndexSnapshot snapshot;
    snapshot.fingerprint = *fingerprint;
    snapshot.salt = *salt;
    const auto* generatedAt = metadataValue(metadata, "generatedAt");
    const auto parsedDate = generatedAt ? parseIso8601(*generatedAt) : std::nullopt;
    snapshot.generatedAt = parsedDate ? *parsedDate : m_clock->now();
    const auto* status = metadataValue(metadata, "status");
    snapshot.status = status ? enumFromName<RAGRetrievalStatus>(*status).value_or(RAGRetrievalStatus::incomplete)
                             : RAGRetrievalStatus::incomplete;
    snapshot.degradedReasons = degradedReasons(metadataValue(metadata, "degradedReasons"));
    const auto count = [&](std::string_view key) {
        const auto* text = metadataValue(metadata, key);
        return text ? decimalInteger(*text).value_or(0) : 0;
    };
    snapshot.scannedFileCount = count("scannedFileCount");
    snapshot.skippedFileCount = count("skippedFileCount");
    snapshot.documents = loadRAGDocuments(m_db);
    snapshot.chunks = loadRAGChunks(m_db);
    snapshot.fileStates = decodedFileStates(metadataValue(metadata, "fileStates"), snapshot.fingerprint);
    if (headLoaded) headLoaded(snapshot);
    snapshot.postings = loadRAGPostings(m_db);
    snapshot.edges = loadRAGEdges(m_db);
    return snapshot;
}

void LocalSQLiteStore::replaceRAGIndexSnapshot(const RAGIndexSnapshot& snapshot) {
    requireStorableRanges(snapshot);
    const auto reasons = payloadText(json::encode(snapshot.degradedReasons));
    auto guard = lock();
    inTransaction([&] { replaceRAGIndexRows(snapshot, reasons); });
}

void LocalSQLiteStore::updateRAGIndexSnapshot(const RAGIndexSnapshot& snapshot, const RAGIndexChanges& changes) {
    requireStorableRanges(snapshot);
    const auto reasons = payloadText(json::encode(snapshot.degradedReasons));
    auto guard = lock();
    inTransaction([&] {
        const auto stored = ragMetadata(m_db);
        const auto* salt = metadataValue(stored, "salt");
        const auto* fingerprint = metadataValue(stored, "fingerprint");
        const auto* generatedAt = metadataValue(stored, "generatedAt");
        const bool begunFrom = salt != nullptr && *salt == changes.previousSalt && *salt == snapshot.salt &&
                               fingerprint != nullptr && *fingerprint == changes.previousFingerprint &&
                               generatedAt != nullptr && *generatedAt == iso8601(changes.previousGeneratedAt) &&
                               inStrictKeyOrder(snapshot);
        if (!begunFrom) return replaceRAGIndexRows(snapshot, reasons);

        deleteRecordsOfPaths(m_db, changes.replacedPaths);
        {
            SQLiteStatement deleteDocument(m_db, "DELETE FROM rag_documents WHERE relative_path = ?;");
            for (const auto& path : changes.changedDocuments) {
                deleteDocument.bindText(1, path);
                deleteDocument.stepDone();
                deleteDocument.reset();
            }
        }
        execute(deleteAllStatements[0]);
        insertRAGMetadata(m_db, snapshot, reasons);
        insertRows<RAGIndexedDocument>(m_db, recordsOf(snapshot.documents, [&](const RAGIndexedDocument& document) {
                                           return containsPath(changes.changedDocuments, document.relativePath);
                                       }));
        const auto chunks = recordsOf(snapshot.chunks, [&](const RAGIndexedChunk& chunk) {
            return containsPath(changes.replacedPaths, chunk.relativePath);
        });
        std::unordered_set<RAGDigest> ids;
        for (const auto* chunk : chunks) ids.insert(chunk->id);
        insertRows<RAGIndexedChunk>(m_db, chunks);
        if (ids.empty()) return;
        insertRows<RAGIndexPosting>(m_db, recordsOf(snapshot.postings, [&](const RAGIndexPosting& posting) {
                                        return ids.contains(posting.chunkID);
                                    }));
        insertRows<RAGStructureEdge>(m_db, recordsOf(snapshot.edges, [&](const RAGStructureEdge& edge) {
                                         return ids.contains(edge.sourceChunkID);
                                     }));
    });
}

void LocalSQLiteStore::replaceRAGIndexRows(const RAGIndexSnapshot& snapshot, const std::string& reasons) {
    const auto stored = ragMetadata(m_db);
    const auto* storedSalt = metadataValue(stored, "salt");
    // A refresh keeps the salt, and with it nearly every row: only the rows that differ are
    // rewritten. A new salt changes every digest, so every row is replaced.
    const bool sameIndex = storedSalt != nullptr && *storedSalt == snapshot.salt &&
                           metadataValue(stored, "fingerprint") != nullptr && inStrictKeyOrder(snapshot);
    if (sameIndex) {
        const auto documents = documentDifference(m_db, snapshot.documents);
        const auto chunks = chunkDifference(m_db, snapshot.chunks);
        const auto postings = postingDifference(m_db, snapshot.postings);
        const auto edges = edgeDifference(m_db, snapshot.edges);
        execute(deleteAllStatements[0]);
        insertRAGMetadata(m_db, snapshot, reasons);
        apply(m_db, documents);
        apply(m_db, chunks);
        apply(m_db, postings);
        apply(m_db, edges);
    } else {
        for (const auto statement : deleteAllStatements) execute(statement);
        // Every row is new: the secondary indexes are made again once, from sorted keys, rather than
        // kept up row by row in random order. It all belongs to the one transaction.
        for (const auto statement : dropSecondaryIndexStatements) execute(statement);
        insertRAGMetadata(m_db, snapshot, reasons);
        insertRows<RAGIndexedDocument>(m_db, snapshot.documents);
        insertRows<RAGIndexedChunk>(m_db, snapshot.chunks);
        insertRows<RAGIndexPosting>(m_db, snapshot.postings);
        insertRows<RAGStructureEdge>(m_db, snapshot.edges);
        for (const auto statement : store_detail::retrievalIndexStatements) {
            if (statement.starts_with("CREATE INDEX")) execute(statement);
        }
    }
}

RAGIndexStoreOpener LocalSQLiteStore::ragIndexStoreOpener() {
    return [](const std::string& databasePath) -> std::unique_ptr<RAGIndexStoring> {
        return std::make_unique<LocalSQLiteStore>(databasePath);
    };
}

}  // namespace tolvarine
