// What the store benchmarks share: a bare SQLite connection with SQLite's default settings, which writes
// set-up rows quickly and gives the floor the store's own writes are compared with.
#pragma once

#include "foundation/Dates.hpp"

#include <sqlite3.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvarine::bench {

class RawSQLite {
public:
    /// Document rows: table, id, payload.
    using Rows = std::vector<std::array<std::string, 3>>;

    explicit RawSQLite(const std::string& path) {
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) throw std::runtime_error("open failed");
    }
    ~RawSQLite() { sqlite3_close(m_db); }
    RawSQLite(const RawSQLite&) = delete;
    RawSQLite& operator=(const RawSQLite&) = delete;

    void exec(const char* sql) const {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    /// One statement with `values` bound as text.
    void insert(const char* sql, const std::vector<std::string>& values) const {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
        for (std::size_t i = 0; i < values.size(); ++i) {
            sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i].data(), static_cast<int>(values[i].size()),
                              SQLITE_TRANSIENT);
        }
        const int result = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    /// The rows inserted or replaced in one immediate transaction, stamped with the time of the write.
    void writeDocuments(const Rows& rows) const {
        exec("BEGIN IMMEDIATE TRANSACTION;");
        const auto stamp = iso8601(currentDate());
        for (const auto& [table, id, payload] : rows) {
            insert(("INSERT OR REPLACE INTO " + table + " (id, payload, updated_at) VALUES (?, ?, ?);").c_str(),
                   {id, payload, stamp});
        }
        exec("COMMIT;");
    }

    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

}  // namespace tolvarine::bench
