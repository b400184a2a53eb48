// Connection, schema script and the generic document operations of the state store.
#include "store/LocalSQLiteStore.hpp"

#include "PrivateStoreFiles.hpp"
#include "SQLiteStatement.hpp"
#include "StoreSchema.hpp"

#include "agentsession/FailureFingerprint.hpp"
#include "foundation/Paths.hpp"
#include "foundation/TolvarineError.hpp"

#include <sqlite3.h>

#include <filesystem>

namespace tolvarine {

using store_detail::sqlite;
using store_detail::SQLiteStatement;
namespace tables = store_detail::tables;

namespace {

// How long a connection waits for another connection's lock before an operation fails.
constexpr int busyWaitMilliseconds = 5000;

struct ConnectionCloser {
    void operator()(sqlite3* db) const noexcept { sqlite().close(db); }
};

}  // namespace

LocalSQLiteStore::LocalSQLiteStore(std::string path, std::shared_ptr<const Clock> clock)
    : m_path(std::move(path)), m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {
    store_detail::createPrivateFolders(deletingLastPathComponent(m_path));
    store_detail::makeDatabaseFilesPrivate(m_path);

    // A machine without the library gets the store's error with the loader's reason, not a program that cannot start.
    if (!sqlite().isUsable()) throw TolvarineError::sqlite(sqlite().error);
    sqlite3* handle = nullptr;
    // Every use of the connection holds the store's own lock, so SQLite's lock around each of its calls
    // (a read of the retrieval index makes tens of millions) would only repeat it.
    const int opened = sqlite().open(m_path.c_str(), &handle,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, ConnectionCloser> connection(handle);
    if (opened != SQLITE_OK) store_detail::throwConnectionError(handle);

    // Another connection's write lock is waited for rather than failing at once.
    if (sqlite().busyTimeout(handle, busyWaitMilliseconds) != SQLITE_OK) store_detail::throwConnectionError(handle);
    // Deleted and rewritten rows are overwritten in the file, so scrubbed private text does not linger.
    store_detail::execute(handle, "PRAGMA secure_delete = ON;");

    m_db = handle;
    try {
        migrate();
    } catch (...) {
        m_db = nullptr;
        throw;
    }
    connection.release();
}

LocalSQLiteStore::~LocalSQLiteStore() {
    if (m_db != nullptr) sqlite().close(m_db);
}

int LocalSQLiteStore::schemaVersion() {
    auto guard = lock();
    SQLiteStatement statement(m_db, "PRAGMA user_version;");
    if (!statement.step()) store_detail::throwConnectionError(m_db);
    return static_cast<int>(statement.columnInt64(0));
}

std::string LocalSQLiteStore::failureFingerprint(std::string_view message) {
    return storedFailureFingerprint(message);
}

// ---- internal operations ----------------------------------------------------------------------------

void LocalSQLiteStore::execute(std::string_view sql) {
    store_detail::execute(m_db, sql);
}

bool LocalSQLiteStore::connectionInTransaction() const {
    return sqlite().getAutocommit(m_db) == 0;
}

bool LocalSQLiteStore::beginTransaction() {
    const bool nested = transactionOpen();
    execute(nested ? store_detail::beginSavepoint : store_detail::beginTransaction);
    ++m_transactionDepth;
    return nested;
}

void LocalSQLiteStore::commitTransaction(bool nested) {
    execute(nested ? store_detail::releaseSavepoint : store_detail::commitTransaction);
    --m_transactionDepth;
}

void LocalSQLiteStore::rollbackQuietly(bool nested) noexcept {
    --m_transactionDepth;
    try {
        // Rolling back to a savepoint keeps it open; releasing it then leaves the enclosing transaction
        // as it was before the savepoint began.
        execute(nested ? store_detail::rollbackSavepoint : store_detail::rollbackTransaction);
    } catch (...) {
        // The first error is the one worth reporting; a transaction that SQLite already ended is fine.
    }
}

std::string LocalSQLiteStore::currentTimestamp() const {
    return iso8601(m_clock->now());
}

std::string LocalSQLiteStore::payloadText(const Json& payload, std::string_view notUtf8Message) {
    if (json::containsNonFinite(payload)) throw JsonEncodeError("Unable to encode a non-finite number as JSON.");
    try {
        return payload.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
    } catch (const nlohmann::json::type_error&) {
        throw TolvarineError::sqlite(std::string(notUtf8Message));
    }
}

void LocalSQLiteStore::upsert(std::string_view table, const std::string& id, const Json& payload) {
    const auto text = payloadText(payload);
    SQLiteStatement statement(
        m_db, "INSERT OR REPLACE INTO " + std::string(table) + " (id, payload, updated_at) VALUES (?, ?, ?);");
    statement.bindText(1, id);
    statement.bindText(2, text);
    statement.bindText(3, currentTimestamp());
    statement.stepDone();
}

std::vector<std::string> LocalSQLiteStore::fetchPayloads(std::string_view table) {
    SQLiteStatement statement(
        m_db, "SELECT payload FROM " + std::string(table) + std::string(store_detail::newestWriteFirst) + ";");
    std::vector<std::string> payloads;
    while (statement.step()) {
        if (auto payload = statement.columnText(0)) payloads.push_back(std::move(*payload));
    }
    return payloads;
}

void LocalSQLiteStore::deleteRow(std::string_view table, const std::string& id) {
    SQLiteStatement statement(m_db, "DELETE FROM " + std::string(table) + " WHERE id = ?;");
    statement.bindText(1, id);
    statement.stepDone();
}

// ---- schema script ----------------------------------------------------------------------------------

void LocalSQLiteStore::migrate() {
    bool droppedIndex = false;
    inTransaction([&] {
        for (auto table : store_detail::documentTables) execute(store_detail::createDocumentTableStatement(table));
        droppedIndex = dropOlderRAGIndexTables();
        for (auto statement : store_detail::retrievalIndexStatements) execute(statement);
        if (droppedIndex) noteDroppedRAGIndex();
        for (auto statement : store_detail::executionEventStatements) execute(statement);
        for (auto statement : store_detail::retentionIndexStatements) execute(statement);
        runPrivacyScrubs();
        execute(store_detail::setSchemaVersionStatement);
    });
    // The dropped index filled most of the file: its pages go back to the file system. Should another
    // connection be reading, they stay free in the file for the next index instead.
    if (droppedIndex) sqlite().exec(m_db, "VACUUM;", nullptr, nullptr, nullptr);
}

std::vector<std::pair<std::string, std::string>> LocalSQLiteStore::readRowsForScrub(std::string_view table) {
    SQLiteStatement statement(m_db, "SELECT id, payload FROM " + std::string(table) + ";");
    std::vector<std::pair<std::string, std::string>> rows;
    while (statement.step()) {
        auto id = statement.columnText(0);
        auto payload = statement.columnText(1);
        if (!id || !payload) continue;
        rows.emplace_back(std::move(*id), std::move(*payload));
    }
    return rows;
}

void LocalSQLiteStore::updatePayload(std::string_view table, const std::string& id, const std::string& payload) {
    SQLiteStatement statement(m_db, "UPDATE " + std::string(table) + " SET payload = ?, updated_at = ? WHERE id = ?;");
    statement.bindText(1, payload);
    statement.bindText(2, currentTimestamp());
    statement.bindText(3, id);
    statement.stepDone();
}

}  // namespace tolvarine
