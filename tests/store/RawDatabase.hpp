// Direct SQLite access for tests: writes rows in older forms, plants triggers, and inspects what the
// store left in the file, through a connection of its own.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvarine::test {

// Owns one SQLite connection for its lifetime and reports failures as std::runtime_error, which
// fails a test that doesn't catch it. Copying is disabled because two owners would close the same
// handle.
class RawDatabase {
public:
    explicit RawDatabase(const std::filesystem::path& path) {
        // SQLite usually returns a handle even when opening fails. It has to be closed here, since
        // the destructor doesn't run for an object whose constructor throws.
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            // Copied before the close, because the message text belongs to the connection.
            const std::string message = sqlite3_errmsg(m_db);
            sqlite3_close_v2(m_db);
            throw std::runtime_error("open failed: " + message);
        }
        // Waits up to 5000 ms for another connection's lock instead of failing at once with
        // SQLITE_BUSY.
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~RawDatabase() { sqlite3_close_v2(m_db); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    // The handle stays owned by this object; callers must not close it or keep it longer.
    sqlite3* handle() const { return m_db; }

    // Accepts several statements in one string and stops at the first that fails. Earlier ones
    // stay in effect unless the caller has opened a transaction.
    void exec(const std::string& sql) const {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error != nullptr ? error : sqlite3_errmsg(m_db);
            sqlite3_free(error);
            throw std::runtime_error("exec failed: " + message + " in " + sql);
        }
    }

    /// Every row of the query; NULL columns are nothing. `parameters` are bound as text.
    std::vector<std::vector<std::optional<std::string>>> rows(const std::string& sql,
                                                              const std::vector<std::string>& parameters = {}) const {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(m_db) + " in " + sql);
        }
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            // SQLite numbers parameters from 1, so parameters[0] fills the first "?".
            // SQLITE_TRANSIENT makes SQLite take its own copy.
            sqlite3_bind_text(statement, static_cast<int>(i + 1), parameters[i].c_str(), -1, SQLITE_TRANSIENT);
        }
        std::vector<std::vector<std::optional<std::string>>> out;
        int result = SQLITE_OK;
        while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
            std::vector<std::optional<std::string>> row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                // The text is fetched before its byte count, because the conversion to text can
                // change the length. It is copied at once, as the pointer is valid only until the
                // next step.
                const auto* text = sqlite3_column_text(statement, column);
                if (text == nullptr) {
                    row.emplace_back();
                } else {
                    row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                                 static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
                }
            }
            out.push_back(std::move(row));
        }
        // Finalized before the check, so that the statement is released even when the step failed
        // and this throws.
        sqlite3_finalize(statement);
        if (result != SQLITE_DONE) throw std::runtime_error(std::string("step failed: ") + sqlite3_errmsg(m_db));
        return out;
    }

    /// The first column of the first row, as text.
    std::string text(const std::string& sql, const std::vector<std::string>& parameters = {}) const {
        auto all = rows(sql, parameters);
        // Having no row and having NULL in the first column both throw, so callers never mistake a
        // missing value for an empty one.
        if (all.empty() || all.front().empty() || !all.front().front()) throw std::runtime_error("no value: " + sql);
        return *all.front().front();
    }

    std::int64_t integer(const std::string& sql, const std::vector<std::string>& parameters = {}) const {
        // Goes through text, so "3" becomes 3; a value that doesn't start with a number makes
        // stoll throw.
        return std::stoll(text(sql, parameters));
    }

    /// Inserts one JSON-document row as an older build would have written it.
    void insertDocument(const std::string& table, const std::string& id, const std::string& payload,
                        const std::string& updatedAt = "2020-01-01T00:00:00Z") const {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = "INSERT INTO " + table + " (id, payload, updated_at) VALUES (?, ?, ?);";
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(m_db));
        }
        sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        // Bound with its explicit length, so a payload containing a zero byte would be stored
        // whole; the id and the stamp end at their first zero byte.
        sqlite3_bind_text(statement, 2, payload.c_str(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 3, updatedAt.c_str(), -1, SQLITE_TRANSIENT);
        const int result = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (result != SQLITE_DONE) throw std::runtime_error(std::string("insert failed: ") + sqlite3_errmsg(m_db));
    }

    // SQLite answers "ok" when it finds no damage; otherwise this returns the first problem
    // reported.
    std::string integrityCheck() const { return text("PRAGMA integrity_check;"); }

private:
    sqlite3* m_db = nullptr;
};

}  // namespace tolvarine::test
