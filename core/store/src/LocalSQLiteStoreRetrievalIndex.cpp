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
#include <deque>
#include <limits>
#include <map>
#include <tuple>
#include <type_traits>
#include <unordered_set>

namespace tolvarine {

using store_detail::sqlite;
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
// The three long lists are read in the order of their tables' keys, which is the snapshot's but for the
// field of a posting and the kind of an edge, and sorted in memory where it is not.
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
    /// For a statement of at most `parameters` parameters.
    explicit DigestParameters(std::size_t parameters = 10) : m_texts(parameters + 1) {}

    void bind(SQLiteStatement& statement, int index, const RAGDigest& digest) {
        auto& text = m_texts.at(static_cast<std::size_t>(index));
        for (std::size_t byte = 0; byte < digest.bytes.size(); ++byte) {
            text[2 * byte] = hexDigits[digest.bytes[byte] >> 4];
            text[2 * byte + 1] = hexDigits[digest.bytes[byte] & 0x0F];
        }
        statement.bindStaticText(index, std::string_view(text.data(), text.size()));
    }

private:
    std::vector<std::array<char, 64>> m_texts;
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

void requireStorableRanges(const RAGIndexRows& rows) {
    for (const auto& chunk : rows.head().chunks) {
        requireInt32(chunk.startLine, "rag_chunks.start_line");
        requireInt32(chunk.endLine, "rag_chunks.end_line");
    }
    rows.forEachPosting(
        [](const RAGIndexPosting& posting) { requireInt32(posting.frequency, "rag_postings.frequency"); });
    rows.forEachEdge([](const RAGStructureEdge& edge) { requireInt32(edge.distance, "rag_structure_edges.distance"); });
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
// "size modified changed inode path", the path last and whole, led by "+limit " for a state with a chunk
// limit, and by "! " or "? " for a file passed over for its secret-shaped or undecodable text. A path with
// a line break has no state.
std::string encodedFileStates(const RAGIndexSnapshot& snapshot) {
    std::string text = snapshot.fingerprint + "\n";
    for (const auto& state : snapshot.fileStates) {
        if (state.relativePath.find('\n') != std::string::npos) continue;
        if (state.skip == RAGIndexedFileState::Skip::secretText) text += "! ";
        if (state.skip == RAGIndexedFileState::Skip::notUTF8) text += "? ";
        if (state.chunkLimit > 0) text += '+' + std::to_string(state.chunkLimit) + ' ';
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
        if (fields.starts_with("! ") || fields.starts_with("? ")) {
            state.skip = fields[0] == '!' ? RAGIndexedFileState::Skip::secretText : RAGIndexedFileState::Skip::notUTF8;
            fields.remove_prefix(2);
        }
        if (fields.starts_with('+')) {
            fields.remove_prefix(1);
            if (!number(state.chunkLimit) || state.chunkLimit < 1) continue;
        }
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

// The metadata rows of a snapshot, in ascending order of the key text; the file states and the skipped
// files only when there are some.
std::vector<std::pair<std::string_view, std::string>> metadataRows(const RAGIndexSnapshot& snapshot,
                                                                   const std::string& degradedReasons) {
    std::vector<std::pair<std::string_view, std::string>> rows = {{
        {"degradedReasons", degradedReasons},
        {"fingerprint", snapshot.fingerprint},
        {"generatedAt", iso8601(snapshot.generatedAt)},
        {"salt", snapshot.salt},
        {"scannedFileCount", std::to_string(snapshot.scannedFileCount)},
        {"skippedFileCount", std::to_string(snapshot.skippedFileCount)},
        {"status", enumString(snapshot.status)},
    }};
    if (!snapshot.skippedFiles.empty()) {
        rows.insert(rows.end() - 1, {"skippedFiles", json::dump(json::encode(snapshot.skippedFiles))});
    }
    if (!snapshot.fileStates.empty()) rows.insert(rows.begin() + 1, {"fileStates", encodedFileStates(snapshot)});
    return rows;
}

void insertRAGMetadata(sqlite3* db, const RAGIndexSnapshot& snapshot, const std::string& degradedReasons) {
    SQLiteStatement statement(db, insertMetadataStatement);
    for (const auto& [key, value] : metadataRows(snapshot, degradedReasons)) {
        statement.bindText(1, key);
        statement.bindText(2, value);
        statement.stepDone();
        statement.reset();
    }
}

// Leaves exactly the snapshot's metadata rows, writing only the values that are not stored as they are: a
// refresh of an unchanged project changes little more than the generation time.
void rewriteRAGMetadata(sqlite3* db, const RAGIndexSnapshot& snapshot, const std::string& degradedReasons) {
    const auto rows = metadataRows(snapshot, degradedReasons);
    std::map<std::string, std::optional<std::string>, std::less<>> stored;
    {
        SQLiteStatement statement(db,
                                  "SELECT key, value, typeof(key) = 'text' AND typeof(value) = 'text' FROM "
                                  "rag_index_metadata;");
        while (statement.step()) {
            auto key = statement.columnText(0);
            if (!key) continue;
            stored[*key] = statement.columnInt64(2) != 0 ? statement.columnText(1) : std::nullopt;
        }
    }
    SQLiteStatement remove(db, "DELETE FROM rag_index_metadata WHERE key = ?;");
    for (const auto& [key, value] : stored) {
        const bool kept = std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.first == key; });
        if (kept && value) continue;
        remove.bindText(1, key);
        remove.stepDone();
        remove.reset();
    }
    SQLiteStatement insert(db, insertMetadataStatement);
    for (const auto& [key, value] : rows) {
        const auto found = stored.find(key);
        if (found != stored.end() && found->second == value) continue;
        if (found != stored.end() && found->second) {
            remove.bindText(1, key);
            remove.stepDone();
            remove.reset();
        }
        insert.bindText(1, key);
        insert.bindText(2, value);
        insert.stepDone();
        insert.reset();
    }
}

// Each binds its record's columns as parameters `at` (1-based), `at + 1`, ...
void bindRow(SQLiteStatement& statement, DigestParameters& digests, const RAGIndexedDocument& document, int at = 1) {
    statement.bindText(at, document.relativePath);
    statement.bindText(at + 1, enumName(document.language));
    statement.bindInt64(at + 2, document.size);
    statement.bindDouble(at + 3, unixSeconds(document.modifiedAt));
    digests.bind(statement, at + 4, document.contentFingerprint);
    statement.bindText(at + 5, enumName(document.indexStatus));
}

void bindRow(SQLiteStatement& statement, DigestParameters& digests, const RAGIndexedChunk& chunk, int at = 1) {
    digests.bind(statement, at, chunk.id);
    statement.bindText(at + 1, chunk.relativePath);
    statement.bindInt64(at + 2, chunk.startLine);
    statement.bindInt64(at + 3, chunk.endLine);
    digests.bind(statement, at + 4, chunk.contentFingerprint);
    statement.bindOptionalText(at + 5, chunk.symbolKind);
    if (chunk.symbolDigest) {
        digests.bind(statement, at + 6, *chunk.symbolDigest);
    } else {
        statement.bindNull(at + 6);
    }
    statement.bindInt64(at + 7, chunk.isTest ? 1 : 0);
    statement.bindInt64(at + 8, chunk.isConfiguration ? 1 : 0);
}

void bindRow(SQLiteStatement& statement, DigestParameters& digests, const RAGIndexPosting& posting, int at = 1) {
    digests.bind(statement, at, posting.termDigest);
    digests.bind(statement, at + 1, posting.chunkID);
    statement.bindInt64(at + 2, posting.frequency);
    statement.bindText(at + 3, enumName(posting.field));
}

void bindRow(SQLiteStatement& statement, DigestParameters& digests, const RAGStructureEdge& edge, int at = 1) {
    digests.bind(statement, at, edge.sourceChunkID);
    digests.bind(statement, at + 1, edge.targetDigest);
    statement.bindText(at + 2, edge.kind);
    statement.bindInt64(at + 3, edge.distance);
}

template <typename Record>
struct TableRows;

template <>
struct TableRows<RAGIndexedDocument> {
    static constexpr int columns = 6;
    static constexpr std::string_view insert = insertDocumentStatement;
    static constexpr std::string_view deleteByKey = "DELETE FROM rag_documents WHERE relative_path = ?;";
    static constexpr int keyColumns = 1;
};
template <>
struct TableRows<RAGIndexedChunk> {
    static constexpr int columns = 9;
    static constexpr std::string_view insert = insertChunkStatement;
    static constexpr std::string_view deleteByKey = "DELETE FROM rag_chunks WHERE id = ?;";
    static constexpr int keyColumns = 1;
};
template <>
struct TableRows<RAGIndexPosting> {
    static constexpr int columns = 4;
    static constexpr std::string_view insert = insertPostingStatement;
    static constexpr std::string_view deleteByKey =
        "DELETE FROM rag_postings WHERE term_digest = ? AND chunk_id = ? AND field = ?;";
    static constexpr int keyColumns = 3;
};
template <>
struct TableRows<RAGStructureEdge> {
    static constexpr int columns = 4;
    static constexpr std::string_view insert = insertEdgeStatement;
    static constexpr std::string_view deleteByKey =
        "DELETE FROM rag_structure_edges WHERE source_chunk_id = ? AND target_digest = ? AND kind = ?;";
    static constexpr int keyColumns = 3;
};

// Rows written many to a statement: one step of a statement of 128 rows costs the database little more
// than one of a single row. The rows go in the order they are added, as one by one.
template <typename Record>
class RowWriter {
public:
    static constexpr std::size_t rowsPerStatement = 128;

    explicit RowWriter(sqlite3* db) : m_db(db), m_digests(rowsPerStatement * TableRows<Record>::columns) {
        m_pending.reserve(rowsPerStatement);
    }

    void add(const Record& record) {
        m_pending.push_back(&record);
        if (m_pending.size() == rowsPerStatement) write();
    }
    // A record that does not outlive the call is written before the next one is added.
    void addCopy(const Record& record) {
        m_copies.push_back(record);
        m_pending.push_back(&m_copies.back());
        if (m_pending.size() == rowsPerStatement) write();
    }
    /// Writes what is left; the writer may go on being used afterwards.
    void finish() {
        if (m_pending.empty()) return;
        if (!m_one) m_one.emplace(m_db, TableRows<Record>::insert);
        for (const auto* record : m_pending) {
            bindRow(*m_one, m_digests, *record);
            m_one->stepDone();
            m_one->reset();
        }
        clear();
    }

private:
    void write() {
        if (!m_many) {
            auto sql = std::string(TableRows<Record>::insert);
            sql.pop_back();
            const auto values = sql.substr(sql.rfind('('));
            for (std::size_t row = 1; row < rowsPerStatement; ++row) sql += ", " + values;
            m_many.emplace(m_db, sql + ";");
        }
        for (std::size_t row = 0; row < m_pending.size(); ++row) {
            bindRow(*m_many, m_digests, *m_pending[row], static_cast<int>(row) * TableRows<Record>::columns + 1);
        }
        m_many->stepDone();
        m_many->reset();
        clear();
    }
    void clear() {
        m_pending.clear();
        m_copies.clear();
    }

    sqlite3* m_db;
    // Outlives the statements, which read from it until they are finalized.
    DigestParameters m_digests;
    std::optional<SQLiteStatement> m_many;
    std::optional<SQLiteStatement> m_one;
    std::vector<const Record*> m_pending;
    // Stable addresses for the copies the pending rows point to.
    std::deque<Record> m_copies;
};

// One row per record, in list order.
template <typename Record, typename Records>
void insertRows(sqlite3* db, const Records& records) {
    RowWriter<Record> writer(db);
    for (const auto& record : records) {
        if constexpr (std::is_pointer_v<std::decay_t<decltype(record)>>) {
            writer.add(*record);
        } else {
            writer.add(record);
        }
    }
    writer.finish();
}

// One row per record that `forEach` visits, in its order.
template <typename Record, typename ForEach>
void insertVisited(sqlite3* db, const ForEach& forEach) {
    RowWriter<Record> writer(db);
    forEach([&](const Record& record) { writer.addCopy(record); });
    writer.finish();
}

// ---- the difference between the stored rows and a snapshot of the same index ------------------------

// The primary key of a stored row as it is stored, types included, by which a stale row is deleted.
using StoredKey = std::array<store_detail::SQLiteValue, 3>;

// The stored rows of one table that the snapshot does not hold (by their keys) and the snapshot's records
// that are not stored.
template <typename Record>
struct TableDifference {
    std::vector<StoredKey> staleRows;
    std::vector<const Record*> missingRecords;
};

// Reads the stored rows once, in the order of the table's key, beside the records, which are in key order
// with distinct keys. `select` reads the key columns first. A row counts as present only when every
// column equals a record's, type included; any other row is stale and any record no row equals is
// missing. A row behind the walk (its stored key in another order than the records', as for a digest in
// upper case) is looked up among the records passed; rows in odd orders or of odd types only make the
// difference larger, never wrong.
template <typename Record, typename ReadKey, typename CompareKey, typename SameRow>
TableDifference<Record> difference(sqlite3* db, std::string_view select, const std::vector<Record>& records,
                                   ReadKey readKey, CompareKey compareKey, SameRow sameRow) {
    enum class State : std::uint8_t { unseen, present, missing };
    std::vector<State> states(records.size(), State::unseen);
    TableDifference<Record> result;
    SQLiteStatement row(db, select);
    const auto stale = [&] {
        StoredKey key;
        for (int column = 0; column < TableRows<Record>::keyColumns; ++column) {
            key[static_cast<std::size_t>(column)] = row.columnValue(column);
        }
        result.staleRows.push_back(std::move(key));
    };
    std::size_t next = 0;
    while (row.step()) {
        // A key of another type or form than the index writes matches no record.
        const auto key = readKey(row);
        if (!key) {
            stale();
            continue;
        }
        while (next < records.size() && compareKey(*key, records[next]) > 0) states[next++] = State::missing;
        if (next < records.size() && compareKey(*key, records[next]) == 0) {
            const bool same = sameRow(row, records[next]);
            states[next++] = same ? State::present : State::missing;
            if (!same) stale();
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
        stale();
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
        "SELECT relative_path, language, size_bytes, modified_at, content_fingerprint, index_status FROM "
        "rag_documents;",
        records,
        [](const SQLiteStatement& row) { return isText(row, 0) ? std::optional(row.columnView(0)) : std::nullopt; },
        [](std::string_view path, const RAGIndexedDocument& document) {
            return order(path, std::string_view(document.relativePath));
        },
        [](const SQLiteStatement& row, const RAGIndexedDocument& document) {
            return sameText(row, 1, enumName(document.language)) && isInteger(row, 2, document.size) &&
                   row.columnType(3) == SQLITE_FLOAT && row.columnDouble(3) == unixSeconds(document.modifiedAt) &&
                   sameDigest(row, 4, document.contentFingerprint) && sameText(row, 5, enumName(document.indexStatus));
        });
}

TableDifference<RAGIndexedChunk> chunkDifference(sqlite3* db, const std::vector<RAGIndexedChunk>& records) {
    return difference(
        db,
        "SELECT id, relative_path, start_line, end_line, content_fingerprint, symbol_kind, symbol_digest, is_test, "
        "is_configuration FROM rag_chunks;",
        records, [](const SQLiteStatement& row) { return storedDigest(row, 0); },
        [](const RAGDigest& id, const RAGIndexedChunk& chunk) { return order(id, chunk.id); },
        [](const SQLiteStatement& row, const RAGIndexedChunk& chunk) {
            const bool kind = chunk.symbolKind ? sameText(row, 5, *chunk.symbolKind) : row.columnType(5) == SQLITE_NULL;
            const bool symbol =
                chunk.symbolDigest ? sameDigest(row, 6, *chunk.symbolDigest) : row.columnType(6) == SQLITE_NULL;
            return sameText(row, 1, chunk.relativePath) && isInteger(row, 2, chunk.startLine) &&
                   isInteger(row, 3, chunk.endLine) && sameDigest(row, 4, chunk.contentFingerprint) && kind && symbol &&
                   isInteger(row, 7, chunk.isTest ? 1 : 0) && isInteger(row, 8, chunk.isConfiguration ? 1 : 0);
        });
}

struct DigestPair {
    RAGDigest first;
    RAGDigest second;
};

std::optional<DigestPair> storedDigestPair(const SQLiteStatement& row) {
    auto first = storedDigest(row, 0);
    auto second = first ? storedDigest(row, 1) : std::nullopt;
    if (!second) return std::nullopt;
    return DigestPair{*first, *second};
}

// The field is part of the stored key but not of the order: a term and a chunk make at most one posting.
TableDifference<RAGIndexPosting> postingDifference(sqlite3* db, const std::vector<RAGIndexPosting>& records) {
    return difference(
        db, "SELECT term_digest, chunk_id, field, frequency FROM rag_postings;", records, storedDigestPair,
        [](const DigestPair& key, const RAGIndexPosting& posting) {
            const int term = order(key.first, posting.termDigest);
            return term != 0 ? term : order(key.second, posting.chunkID);
        },
        [](const SQLiteStatement& row, const RAGIndexPosting& posting) {
            return sameText(row, 2, enumName(posting.field)) && isInteger(row, 3, posting.frequency);
        });
}

TableDifference<RAGStructureEdge> edgeDifference(sqlite3* db, const std::vector<RAGStructureEdge>& records) {
    return difference(
        db, "SELECT source_chunk_id, target_digest, kind, distance FROM rag_structure_edges;", records,
        [](const SQLiteStatement& row) -> std::optional<std::pair<DigestPair, std::string_view>> {
            auto pair = storedDigestPair(row);
            if (!pair || !isText(row, 2)) return std::nullopt;
            return std::pair(*pair, row.columnView(2));
        },
        [](const std::pair<DigestPair, std::string_view>& key, const RAGStructureEdge& edge) {
            int result = order(key.first.first, edge.sourceChunkID);
            if (result == 0) result = order(key.first.second, edge.targetDigest);
            return result != 0 ? result : order(key.second, std::string_view(edge.kind));
        },
        [](const SQLiteStatement& row, const RAGStructureEdge& edge) { return isInteger(row, 3, edge.distance); });
}

template <typename Record>
void apply(sqlite3* db, const TableDifference<Record>& difference) {
    if (!difference.staleRows.empty()) {
        SQLiteStatement remove(db, TableRows<Record>::deleteByKey);
        for (const auto& key : difference.staleRows) {
            for (int column = 0; column < TableRows<Record>::keyColumns; ++column) {
                remove.bindValue(column + 1, key[static_cast<std::size_t>(column)]);
            }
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

// The number of rows a list is reserved for: counted, which reads the table's smallest tree and costs
// little beside reading the rows, where growing the list as it is read would hold it twice at its largest. A
// count above 4 million reserves no more than that.
std::size_t expectedRows(sqlite3* db, std::string_view table) {
    SQLiteStatement statement(db, "SELECT count(*) FROM " + std::string(table) + ";");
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

// Appends the chunks of a statement that selects the columns of `selectChunksStatement`.
void readRAGChunks(SQLiteStatement& row, std::vector<RAGIndexedChunk>& chunks) {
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
}

// Appends the postings of a statement that selects the columns of `selectPostingsStatement`.
void readRAGPostings(SQLiteStatement& row, std::vector<RAGIndexPosting>& postings) {
    while (row.step()) {
        if (row.columnIsNull(0) || row.columnIsNull(1) || row.columnIsNull(3)) continue;
        const auto term = RAGDigest::fromHex(row.columnView(0));
        const auto chunk = RAGDigest::fromHex(row.columnView(1));
        const auto field = enumFromName<RAGPostingField>(row.columnView(3));
        if (!term || !chunk || !field) continue;
        postings.push_back({*term, *chunk, column32(row, 2), *field});
    }
}

// Appends the edges of a statement that selects the columns of `selectEdgesStatement`.
void readRAGEdges(SQLiteStatement& row, std::vector<RAGStructureEdge>& edges) {
    while (row.step()) {
        if (row.columnIsNull(0) || row.columnIsNull(1) || row.columnIsNull(2)) continue;
        const auto source = RAGDigest::fromHex(row.columnView(0));
        const auto target = RAGDigest::fromHex(row.columnView(1));
        if (!source || !target) continue;
        edges.push_back({*source, *target, std::string(row.columnView(2)), column32(row, 3)});
    }
}

// Every row of a list's table, read in the order written and sorted into the snapshot's.
template <typename Record, typename Read, typename Less>
std::vector<Record> loadSorted(sqlite3* db, std::string_view select, std::size_t expected, Read read, Less less) {
    std::vector<Record> records;
    records.reserve(expected);
    SQLiteStatement row(db, select);
    read(row, records);
    RAGIndexOrder::sortNearlySorted(records, less);
    return records;
}

std::vector<RAGIndexedChunk> loadRAGChunks(sqlite3* db) {
    return loadSorted<RAGIndexedChunk>(db, selectChunksStatement, expectedRows(db, "rag_chunks"), readRAGChunks,
                                       RAGIndexOrder::chunks);
}

std::vector<RAGIndexPosting> loadRAGPostings(sqlite3* db) {
    return loadSorted<RAGIndexPosting>(db, selectPostingsStatement, expectedRows(db, "rag_postings"), readRAGPostings,
                                       RAGIndexOrder::postings);
}

std::vector<RAGStructureEdge> loadRAGEdges(sqlite3* db) {
    return loadSorted<RAGStructureEdge>(db, selectEdgesStatement, 0, readRAGEdges, RAGIndexOrder::edges);
}

// A list kept as JSON text in the metadata; none when it is missing (the skipped files of an index stored
// before they were listed) or cannot be read.
template <typename T>
std::vector<T> storedList(const std::string* text) {
    if (text == nullptr) return {};
    try {
        return json::decode<std::vector<T>>(Json::parse(*text));
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::string> degradedReasons(const std::string* text) {
    return storedList<std::string>(text);
}

// The stored index's scalars (and, with `withFileStates`, its file states), or none when its metadata has
// no fingerprint or salt; a missing or unparsable generation time reads as `now`.
std::optional<RAGIndexSnapshot> storedRAGScalars(sqlite3* db, Date now, bool withFileStates) {
    const auto metadata = ragMetadata(db);
    const auto* fingerprint = metadataValue(metadata, "fingerprint");
    const auto* salt = metadataValue(metadata, "salt");
    if (fingerprint == nullptr || salt == nullptr) return std::nullopt;

    RAGIndexSnapshot snapshot;
    snapshot.fingerprint = *fingerprint;
    snapshot.salt = *salt;
    const auto* generatedAt = metadataValue(metadata, "generatedAt");
    const auto parsedDate = generatedAt ? parseIso8601(*generatedAt) : std::nullopt;
    snapshot.generatedAt = parsedDate ? *parsedDate : now;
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
    snapshot.skippedFiles = storedList<RAGSkippedFile>(metadataValue(metadata, "skippedFiles"));
    if (withFileStates) {
        snapshot.fileStates = decodedFileStates(metadataValue(metadata, "fileStates"), snapshot.fingerprint);
    }
    return snapshot;
}

// A read transaction, so that what is read in several statements is one stored index; none when the
// connection is in a transaction already. Ended on leaving, its failure ignored.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db) : m_db(sqlite().getAutocommit(db) != 0 ? db : nullptr) {
        if (m_db != nullptr) store_detail::execute(m_db, "BEGIN;");
    }
    ~ReadTransaction() {
        if (m_db != nullptr) sqlite().exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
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

// Deletes each chunk by id, with its postings and edges, through the chunk and primary-key indexes.
void deleteRecordsOfChunks(sqlite3* db, const std::vector<RAGDigest>& ids) {
    if (ids.empty()) return;
    DigestParameters digests;
    SQLiteStatement deletePostings(db, "DELETE FROM rag_postings WHERE chunk_id = ?;");
    SQLiteStatement deleteEdges(db, "DELETE FROM rag_structure_edges WHERE source_chunk_id = ?;");
    SQLiteStatement deleteChunk(db, "DELETE FROM rag_chunks WHERE id = ?;");
    for (const auto& id : ids) {
        for (auto* statement : {&deletePostings, &deleteEdges, &deleteChunk}) {
            digests.bind(*statement, 1, id);
            statement->stepDone();
            statement->reset();
        }
    }
}

// The stored index is the one `changes` began from (same salt, fingerprint and generation time), and
// keeps the salt.
bool begunFrom(const Metadata& stored, const RAGIndexChanges& changes, std::string_view salt) {
    const auto* storedSalt = metadataValue(stored, "salt");
    const auto* fingerprint = metadataValue(stored, "fingerprint");
    const auto* generatedAt = metadataValue(stored, "generatedAt");
    return storedSalt != nullptr && *storedSalt == changes.previousSalt && *storedSalt == salt &&
           fingerprint != nullptr && *fingerprint == changes.previousFingerprint && generatedAt != nullptr &&
           *generatedAt == iso8601(changes.previousGeneratedAt);
}

// Deletes the rows `changes` lists: the records of the replaced paths and chunks, and the changed
// documents.
void deleteChangedRows(sqlite3* db, const RAGIndexChanges& changes) {
    deleteRecordsOfPaths(db, changes.replacedPaths);
    deleteRecordsOfChunks(db, changes.replacedChunks);
    SQLiteStatement deleteDocument(db, "DELETE FROM rag_documents WHERE relative_path = ?;");
    for (const auto& path : changes.changedDocuments) {
        deleteDocument.bindText(1, path);
        deleteDocument.stepDone();
        deleteDocument.reset();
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
    auto snapshot = storedRAGScalars(m_db, m_clock->now(), true);
    if (!snapshot) return std::nullopt;
    snapshot->documents = loadRAGDocuments(m_db);
    snapshot->chunks = loadRAGChunks(m_db);
    if (headLoaded) headLoaded(*snapshot);
    snapshot->postings = loadRAGPostings(m_db);
    snapshot->edges = loadRAGEdges(m_db);
    return snapshot;
}

std::optional<RAGIndexHead> LocalSQLiteStore::loadRAGIndexHead() {
    auto guard = lock();
    const ReadTransaction reading(m_db);
    auto snapshot = storedRAGScalars(m_db, m_clock->now(), true);
    if (!snapshot) return std::nullopt;
    snapshot->documents = loadRAGDocuments(m_db);
    RAGIndexHead head;
    // Counted: the count reads the smallest index, a few milliseconds for a hundred thousand chunks.
    SQLiteStatement counted(m_db, "SELECT count(*) FROM rag_chunks;");
    if (counted.step()) head.chunkCountBound = std::max<std::int64_t>(counted.columnInt64(0), 0);
    head.snapshot = std::move(*snapshot);
    return head;
}

std::vector<std::string> LocalSQLiteStore::droppedIndexReasons() {
    auto guard = lock();
    const auto metadata = ragMetadata(m_db);
    if (metadataValue(metadata, "fingerprint") != nullptr && metadataValue(metadata, "salt") != nullptr) return {};
    return degradedReasons(metadataValue(metadata, "degradedReasons"));
}

bool LocalSQLiteStore::dropOlderRAGIndexTables() {
    std::string names;
    for (const auto table : store_detail::retrievalIndexTables) {
        names += (names.empty() ? "'" : ", '") + std::string(table) + "'";
    }
    {
        // Finished before anything is dropped: a table cannot be dropped while a statement reads.
        SQLiteStatement older(m_db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN (" + names +
                                        ") AND upper(sql) NOT LIKE '%WITHOUT ROWID%';");
        if (!older.step() || older.columnInt64(0) == 0) return false;
    }
    // The index is derived data: dropped whole, never converted. Its pages are not overwritten one by one
    // here, since the caller gives them back to the file system at once.
    execute("PRAGMA secure_delete = FAST;");
    try {
        for (const auto table : store_detail::retrievalIndexTables)
            execute("DROP TABLE IF EXISTS " + std::string(table) + ";");
    } catch (...) {
        sqlite().exec(m_db, "PRAGMA secure_delete = ON;", nullptr, nullptr, nullptr);
        throw;
    }
    execute("PRAGMA secure_delete = ON;");
    return true;
}

void LocalSQLiteStore::noteDroppedRAGIndex() {
    SQLiteStatement statement(m_db, insertMetadataStatement);
    statement.bindText(1, "degradedReasons");
    statement.bindText(2, payloadText(json::encode(std::vector<std::string>{std::string(olderIndexLayoutReason)})));
    statement.stepDone();
}

RAGIndexRecords LocalSQLiteStore::loadRAGIndexRecords(const std::vector<std::string>& paths) {
    auto guard = lock();
    const ReadTransaction reading(m_db);
    RAGIndexRecords records;
    SQLiteStatement chunks(
        m_db, std::string(selectChunksStatement).insert(selectChunksStatement.size() - 1, " WHERE relative_path = ?"));
    for (const auto& path : paths) {
        chunks.bindText(1, path);
        readRAGChunks(chunks, records.chunks);
        chunks.reset();
    }
    std::sort(records.chunks.begin(), records.chunks.end(), RAGIndexOrder::chunks);
    SQLiteStatement postings(m_db,
                             "SELECT term_digest, chunk_id, frequency, field FROM rag_postings WHERE chunk_id = ?;");
    SQLiteStatement edges(
        m_db, std::string(selectEdgesStatement).insert(selectEdgesStatement.size() - 1, " WHERE source_chunk_id = ?"));
    DigestParameters digests;
    for (const auto& chunk : records.chunks) {
        digests.bind(postings, 1, chunk.id);
        readRAGPostings(postings, records.postings);
        postings.reset();
        digests.bind(edges, 1, chunk.id);
        readRAGEdges(edges, records.edges);
        edges.reset();
    }
    std::stable_sort(records.postings.begin(), records.postings.end(), RAGIndexOrder::postings);
    std::stable_sort(records.edges.begin(), records.edges.end(), RAGIndexOrder::edges);
    return records;
}

// The postings and edges of the stored index a retrieval opened, read by key through the tables' indexes
// in the read transaction the opening began, which ends with this object.
class StoredRAGIndexRecords final : public RAGKeyedIndexRecords {
public:
    /// `endsTransaction`: the opening began the read transaction, which this object then ends.
    StoredRAGIndexRecords(LocalSQLiteStore& store, bool endsTransaction)
        : m_store(store), m_endsTransaction(endsTransaction) {}
    ~StoredRAGIndexRecords() override {
        auto guard = m_store.lock();
        m_postings.reset();
        m_contentChunks.reset();
        m_edges.reset();
        if (m_endsTransaction) sqlite().exec(m_store.m_db, "COMMIT;", nullptr, nullptr, nullptr);
    }
    StoredRAGIndexRecords(const StoredRAGIndexRecords&) = delete;
    StoredRAGIndexRecords& operator=(const StoredRAGIndexRecords&) = delete;

    std::vector<RAGIndexPosting> postings(const RAGDigest& termDigest) const override {
        // Through the primary key, whose order is the snapshot's: by chunk id. Rows that repeat a chunk id
        // with another field, which the index never writes, go in the order of their fields, as a whole
        // load reads them.
        std::vector<RAGIndexPosting> found;
        readByKey(m_postings,
                  "SELECT chunk_id, frequency, field FROM rag_postings WHERE term_digest = ? ORDER BY chunk_id, field;",
                  termDigest, [&](SQLiteStatement& row) {
                      while (row.step()) {
                          // As the whole load reads them: a row without a readable chunk id or field is skipped.
                          if (row.columnIsNull(0) || row.columnIsNull(2)) continue;
                          const auto chunk = RAGDigest::fromHex(row.columnView(0));
                          const auto field = enumFromName<RAGPostingField>(row.columnView(2));
                          if (!chunk || !field) continue;
                          found.push_back({termDigest, *chunk, column32(row, 1), *field});
                      }
                  });
        return found;
    }

    std::vector<RAGDigest> firstContentChunks(const RAGDigest& termDigest, std::size_t count) const override {
        // The primary key holds every column read: no row of the table is visited.
        std::vector<RAGDigest> found;
        readByKey(m_contentChunks,
                  "SELECT chunk_id FROM rag_postings WHERE term_digest = ? AND field = 'content' ORDER BY chunk_id;",
                  termDigest, [&](SQLiteStatement& row) {
                      while (found.size() < count && row.step()) {
                          if (const auto chunk = RAGDigest::fromHex(row.columnView(0))) found.push_back(*chunk);
                      }
                  });
        return found;
    }

    std::vector<RAGStructureEdge> edgesTo(const RAGDigest& targetDigest) const override {
        // Few edges point at one digest: they are sorted as they come, in the order of the table's key as a
        // whole load reads them.
        std::vector<RAGStructureEdge> found;
        readByKey(m_edges,
                  "SELECT source_chunk_id, target_digest, kind, distance FROM rag_structure_edges WHERE target_digest "
                  "= ? ORDER BY source_chunk_id, kind;",
                  targetDigest, [&](SQLiteStatement& row) { readRAGEdges(row, found); });
        return found;
    }

private:
    // Reads the rows of one digest through a statement prepared on first use, left ready for the next
    // digest whatever happens.
    template <typename Read>
    void readByKey(std::optional<SQLiteStatement>& statement, std::string_view sql, const RAGDigest& key,
                   Read read) const {
        auto guard = m_store.lock();
        if (!statement) statement.emplace(m_store.m_db, sql);
        DigestParameters digests;
        digests.bind(*statement, 1, key);
        try {
            read(*statement);
        } catch (...) {
            statement->reset();
            throw;
        }
        statement->reset();
    }

    LocalSQLiteStore& m_store;
    bool m_endsTransaction;
    mutable std::optional<SQLiteStatement> m_postings;
    mutable std::optional<SQLiteStatement> m_contentChunks;
    mutable std::optional<SQLiteStatement> m_edges;
};

std::optional<RAGOpenedIndex> LocalSQLiteStore::openRAGIndex() {
    auto guard = lock();
    // Held by the records until they are destroyed, so that every later read sees this index. A
    // connection already in a transaction reads within it.
    const bool begun = sqlite().getAutocommit(m_db) != 0;
    if (begun) execute("BEGIN;");
    try {
        auto snapshot = storedRAGScalars(m_db, m_clock->now(), true);
        if (!snapshot) {
            if (begun) execute("COMMIT;");
            return std::nullopt;
        }
        snapshot->documents = loadRAGDocuments(m_db);
        snapshot->chunks = loadRAGChunks(m_db);
        // The records end the transaction; one begun outside is left to its owner.
        return RAGOpenedIndex{std::move(*snapshot), std::make_unique<StoredRAGIndexRecords>(*this, begun)};
    } catch (...) {
        if (begun) sqlite().exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
        throw;
    }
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
        if (!begunFrom(stored, changes, snapshot.salt) || !inStrictKeyOrder(snapshot)) {
            return replaceRAGIndexRows(snapshot, reasons);
        }
        deleteChangedRows(m_db, changes);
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

void LocalSQLiteStore::replaceRAGIndex(const RAGIndexRows& rows) {
    const auto& head = rows.head();
    requireStorableRanges(rows);
    const auto reasons = payloadText(json::encode(head.degradedReasons));
    auto guard = lock();
    inTransaction([&] {
        for (const auto statement : deleteAllStatements) execute(statement);
        // Every row is new: the secondary indexes are made again once, from sorted keys, rather than kept
        // up row by row in random order. It all belongs to the one transaction, so the schema ends as it
        // began.
        for (const auto statement : dropSecondaryIndexStatements) execute(statement);
        insertRAGMetadata(m_db, head, reasons);
        insertRows<RAGIndexedDocument>(m_db, head.documents);
        insertRows<RAGIndexedChunk>(m_db, head.chunks);
        insertVisited<RAGIndexPosting>(m_db, [&](const auto& visit) { rows.forEachPosting(visit); });
        insertVisited<RAGStructureEdge>(m_db, [&](const auto& visit) { rows.forEachEdge(visit); });
        for (const auto statement : store_detail::retrievalIndexStatements) {
            if (statement.starts_with("CREATE INDEX")) execute(statement);
        }
    });
}

bool LocalSQLiteStore::updateRAGIndex(const RAGIndexRows& rows, const RAGIndexChanges& changes) {
    const auto& head = rows.head();
    requireStorableRanges(rows);
    const auto reasons = payloadText(json::encode(head.degradedReasons));
    auto guard = lock();
    return inTransaction([&] {
        const auto stored = ragMetadata(m_db);
        if (!begunFrom(stored, changes, head.salt)) return false;
        deleteChangedRows(m_db, changes);
        rewriteRAGMetadata(m_db, head, reasons);
        insertRows<RAGIndexedDocument>(m_db, recordsOf(head.documents, [&](const RAGIndexedDocument& document) {
                                           return containsPath(changes.changedDocuments, document.relativePath);
                                       }));
        insertRows<RAGIndexedChunk>(m_db, head.chunks);
        insertVisited<RAGIndexPosting>(m_db, [&](const auto& visit) { rows.forEachPosting(visit); });
        insertVisited<RAGStructureEdge>(m_db, [&](const auto& visit) { rows.forEachEdge(visit); });
        return true;
    });
}

RAGIndexStoreOpener LocalSQLiteStore::ragIndexStoreOpener() {
    return [](const std::string& databasePath) -> std::unique_ptr<RAGIndexStoring> {
        return std::make_unique<LocalSQLiteStore>(databasePath);
    };
}

}  // namespace tolvarine
