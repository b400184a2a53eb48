// A prepared statement that is finalized on every path, and the store's one way of turning a database
// failure into TolvarineError::sqlite.
#pragma once

#include "SQLiteLibrary.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine::store_detail {

/// The connection's current message, or "Unknown SQLite error." when there is none.
std::string connectionMessage(sqlite3* db);

/// Throws TolvarineError::sqlite with the connection's current message.
[[noreturn]] void throwConnectionError(sqlite3* db);

/// Runs one SQL text (one or more statements) through sqlite3_exec. Throws TolvarineError::sqlite with
/// sqlite3_exec's own error text when it gives one, else the connection's message.
void execute(sqlite3* db, std::string_view sql);

struct SQLiteValueFree {
    void operator()(sqlite3_value* value) const noexcept { sqlite().valueFree(value); }
};
/// A copy of a column's value, its type included, that outlives the row it was read from.
using SQLiteValue = std::unique_ptr<sqlite3_value, SQLiteValueFree>;

class SQLiteStatement {
public:
    /// Prepares the first statement of `sql`; throws TolvarineError::sqlite when it cannot.
    SQLiteStatement(sqlite3* db, std::string_view sql);
    ~SQLiteStatement();
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    /// Parameters are 1-based. Text is copied by the database at bind time.
    void bindText(int index, std::string_view text);
    void bindOptionalText(int index, const std::optional<std::string>& text);
    /// Text the database reads where it lies, without a copy: it must stay unchanged until the statement
    /// is stepped for the last time with it.
    void bindStaticText(int index, std::string_view text);
    void bindInt64(int index, std::int64_t value);
    void bindDouble(int index, double value);
    void bindNull(int index);
    /// A value as it was read, of the same type.
    void bindValue(int index, const SQLiteValue& value);

    /// True for a row, false when the statement is done. Any other result is an error: a read never
    /// ends early as if it were complete.
    bool step();
    /// One step that must report completion.
    void stepDone();
    /// Makes the statement ready to run again with new values; every parameter is unbound.
    void reset();

    /// Nothing for NULL.
    std::optional<std::string> columnText(int index) const;
    /// The column as text without copying it (empty for NULL); valid until the next step or reset.
    std::string_view columnView(int index) const;
    /// SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int columnType(int index) const;
    std::int64_t columnInt64(int index) const;
    double columnDouble(int index) const;
    bool columnIsNull(int index) const;
    /// A copy of the column's value; throws TolvarineError::sqlite when there is no memory for it.
    SQLiteValue columnValue(int index) const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

}  // namespace tolvarine::store_detail
