// Reaches a store's own SQLite connection from a test: every connection the process opens while a
// capture is alive is recorded, so the test can read pragmas, shrink the database's page limit or
// interrupt a statement on the connection the store uses.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace tolvarine::test {

class ConnectionCapture {
public:
    /// `sqlAtOpen` runs on every connection as soon as it is open, before its owner uses it.
    explicit ConnectionCapture(std::string sqlAtOpen = {}) {
        latest().store(nullptr);
        atOpen() = std::move(sqlAtOpen);
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&record));
    }
    ~ConnectionCapture() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&record));
        atOpen().clear();
    }
    ConnectionCapture(const ConnectionCapture&) = delete;
    ConnectionCapture& operator=(const ConnectionCapture&) = delete;

    /// The connection opened most recently; read it right after opening the store.
    sqlite3* latestConnection() const {
        sqlite3* db = latest().load();
        if (db == nullptr) throw std::runtime_error("no connection was opened");
        return db;
    }

private:
    static std::atomic<sqlite3*>& latest() {
        static std::atomic<sqlite3*> connection{nullptr};
        return connection;
    }
    static std::string& atOpen() {
        static std::string sql;
        return sql;
    }
    static int record(sqlite3* db, const char**, const sqlite3_api_routines*) {
        latest().store(db);
        if (!atOpen().empty()) sqlite3_exec(db, atOpen().c_str(), nullptr, nullptr, nullptr);
        return SQLITE_OK;
    }
};

/// Makes every statement on `db` fail with SQLITE_INTERRUPT once `steps` virtual-machine steps have run
/// from now on; `steps` 0 removes the handler.
class StepInterrupter {
public:
    StepInterrupter(sqlite3* db, long steps) : m_db(db), m_remaining(steps) {
        if (steps > 0) sqlite3_progress_handler(db, 1, &onProgress, this);
    }
    ~StepInterrupter() { sqlite3_progress_handler(m_db, 0, nullptr, nullptr); }
    StepInterrupter(const StepInterrupter&) = delete;
    StepInterrupter& operator=(const StepInterrupter&) = delete;

    /// How many steps ran while the handler was installed.
    long observed() const { return m_observed; }

private:
    static int onProgress(void* context) {
        auto* self = static_cast<StepInterrupter*>(context);
        ++self->m_observed;
        return --self->m_remaining <= 0 ? 1 : 0;
    }
    sqlite3* m_db;
    long m_remaining;
    long m_observed = 0;
};

}  // namespace tolvarine::test
