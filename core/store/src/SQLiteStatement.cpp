/*
 * Wraps a prepared SQLite statement and turns SQLite's result codes into exceptions that carry the
 * connection's message. A caller prepares with the constructor, binds parameters, steps, and reads
 * columns while step() has returned true; reset() readies the statement for another round. The
 * destructor finalizes it, so the connection has to outlive the statement.
 */
#include "SQLiteStatement.hpp"

#include "foundation/TolvarineError.hpp"

#include <limits>

namespace tolvarine::store_detail {

namespace {

constexpr std::string_view unknownError = "Unknown SQLite error.";

// For calls that report success as SQLITE_OK. Stepping has its own tests, because it succeeds with
// SQLITE_ROW or SQLITE_DONE.
void check(sqlite3* db, int result) {
    if (result != SQLITE_OK) throwConnectionError(db);
}

}  // namespace

std::string connectionMessage(sqlite3* db) {
    // A connection whose last call succeeded has nothing to say ("not an error").
    if (db == nullptr || sqlite().errcode(db) == SQLITE_OK) return std::string(unknownError);
    const char* message = sqlite().errmsg(db);
    if (message == nullptr || message[0] == '\0') return std::string(unknownError);
    // Returned as a copy, since SQLite owns the message and may overwrite it at the next call on
    // the connection.
    return message;
}

void throwConnectionError(sqlite3* db) {
    throw TolvarineError::sqlite(connectionMessage(db));
}

void execute(sqlite3* db, std::string_view sql) {
    char* errorText = nullptr;
    // sqlite3_exec reads up to a terminating null, which a string_view does not promise.
    const std::string text(sql);
    const int result = sqlite().exec(db, text.c_str(), nullptr, nullptr, &errorText);
    if (result == SQLITE_OK) {
        sqlite().free(errorText);
        return;
    }
    // The text is copied before the buffer that SQLite allocated for it is freed.
    std::string message = errorText != nullptr && errorText[0] != '\0' ? std::string(errorText) : connectionMessage(db);
    sqlite().free(errorText);
    throw TolvarineError::sqlite(std::move(message));
}

SQLiteStatement::SQLiteStatement(sqlite3* db, std::string_view sql) : m_db(db) {
    // The length is passed to prepare as an int, so longer text is refused before the cast could
    // change its value.
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw TolvarineError::sqlite(std::string(unknownError));
    }
    const int result = sqlite().prepare(db, sql.data(), static_cast<int>(sql.size()), &m_statement, nullptr);
    // Empty or comment-only SQL gives SQLITE_OK and no statement; it is refused here too, with the
    // unknown-error text. Only the first statement of the SQL is compiled, as the tail is not
    // asked for.
    if (result != SQLITE_OK || m_statement == nullptr) {
        // The destructor does not run for an object whose constructor throws, so the cleanup
        // happens here.
        sqlite().finalize(m_statement);
        m_statement = nullptr;
        throwConnectionError(db);
    }
}

SQLiteStatement::~SQLiteStatement() {
    sqlite().finalize(m_statement);
}

void SQLiteStatement::bindText(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go right after the
    // call.
    check(m_db, sqlite().bindText64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void SQLiteStatement::bindStaticText(int index, std::string_view text) {
    // SQLITE_STATIC makes no copy: the text must stay alive and unchanged until the parameter is
    // bound anew, cleared by reset(), or the statement is finalized.
    check(m_db, sqlite().bindText64(m_statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

void SQLiteStatement::bindOptionalText(int index, const std::optional<std::string>& text) {
    if (text) {
        bindText(index, *text);
    } else {
        bindNull(index);
    }
}

void SQLiteStatement::bindInt64(int index, std::int64_t value) {
    check(m_db, sqlite().bindInt64(m_statement, index, value));
}

void SQLiteStatement::bindDouble(int index, double value) {
    check(m_db, sqlite().bindDouble(m_statement, index, value));
}

void SQLiteStatement::bindNull(int index) {
    check(m_db, sqlite().bindNull(m_statement, index));
}

void SQLiteStatement::bindValue(int index, const SQLiteValue& value) {
    check(m_db, sqlite().bindValue(m_statement, index, value.get()));
}

bool SQLiteStatement::step() {
    const int result = sqlite().step(m_statement);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throwConnectionError(m_db);
}

void SQLiteStatement::stepDone() {
    // A row counts as a failure here, so this is for statements that return none.
    if (sqlite().step(m_statement) != SQLITE_DONE) throwConnectionError(m_db);
}

void SQLiteStatement::reset() {
    sqlite().reset(m_statement);
    // sqlite3_reset keeps the bound values; clearing them makes a parameter that is not bound
    // again NULL instead of the previous round's value.
    sqlite().clearBindings(m_statement);
}

// The view points into SQLite's memory and ends with the next step, reset or finalize. NULL and
// empty text both give an empty view; columnText() tells them apart.
std::string_view SQLiteStatement::columnView(int index) const {
    const auto* text = sqlite().columnText(m_statement, index);
    if (text == nullptr) return {};
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite().columnBytes(m_statement, index))};
}

SQLiteValue SQLiteStatement::columnValue(int index) const {
    // The column's own value lasts only as long as the row, so a duplicate is taken that can be
    // bound later, also to another statement.
    SQLiteValue value(sqlite().valueDup(sqlite().columnValue(m_statement, index)));
    if (!value) throw TolvarineError::sqlite("Out of memory.");
    return value;
}

int SQLiteStatement::columnType(int index) const {
    return sqlite().columnType(m_statement, index);
}

std::optional<std::string> SQLiteStatement::columnText(int index) const {
    const auto* text = sqlite().columnText(m_statement, index);
    if (text == nullptr) return std::nullopt;
    // Asked after the text, because reading the text may convert the column and so change its byte
    // count.
    const int size = sqlite().columnBytes(m_statement, index);
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::int64_t SQLiteStatement::columnInt64(int index) const {
    // NULL reads as 0, so columnIsNull() has to be asked first where the difference matters.
    return sqlite().columnInt64(m_statement, index);
}

double SQLiteStatement::columnDouble(int index) const {
    return sqlite().columnDouble(m_statement, index);
}

bool SQLiteStatement::columnIsNull(int index) const {
    return sqlite().columnType(m_statement, index) == SQLITE_NULL;
}

}  // namespace tolvarine::store_detail
