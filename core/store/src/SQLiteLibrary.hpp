// The functions of libsqlite3 that the store calls, taken from the library when the first store opens: the program
// does not map libsqlite3 before `main` (about a millisecond and a half of every start), and the store's first
// open happens on its own worker, beside the window's build.
#pragma once

#include "foundation/SharedLibrary.hpp"

#include <sqlite3.h>

#include <string>

namespace tolvarine::store_detail {

struct SQLiteLibrary {
    /// The library the store loads, by the SONAME of SQLite 3.
    static constexpr const char* defaultSoname = "libsqlite3.so.0";

    explicit SQLiteLibrary(const std::string& soname);
    bool isUsable() const { return error.empty(); }

    SharedLibrary library;
    /// Why the library cannot serve; empty when it can.
    std::string error;
    decltype(&::sqlite3_open_v2) open = nullptr;
    decltype(&::sqlite3_close_v2) close = nullptr;
    decltype(&::sqlite3_busy_timeout) busyTimeout = nullptr;
    decltype(&::sqlite3_get_autocommit) getAutocommit = nullptr;
    decltype(&::sqlite3_exec) exec = nullptr;
    decltype(&::sqlite3_free) free = nullptr;
    decltype(&::sqlite3_errcode) errcode = nullptr;
    decltype(&::sqlite3_errmsg) errmsg = nullptr;
    decltype(&::sqlite3_prepare_v2) prepare = nullptr;
    decltype(&::sqlite3_finalize) finalize = nullptr;
    decltype(&::sqlite3_bind_text64) bindText64 = nullptr;
    decltype(&::sqlite3_bind_int64) bindInt64 = nullptr;
    decltype(&::sqlite3_bind_double) bindDouble = nullptr;
    decltype(&::sqlite3_bind_null) bindNull = nullptr;
    decltype(&::sqlite3_bind_value) bindValue = nullptr;
    decltype(&::sqlite3_step) step = nullptr;
    decltype(&::sqlite3_reset) reset = nullptr;
    decltype(&::sqlite3_clear_bindings) clearBindings = nullptr;
    decltype(&::sqlite3_column_text) columnText = nullptr;
    decltype(&::sqlite3_column_bytes) columnBytes = nullptr;
    decltype(&::sqlite3_column_type) columnType = nullptr;
    decltype(&::sqlite3_column_int64) columnInt64 = nullptr;
    decltype(&::sqlite3_column_double) columnDouble = nullptr;
    decltype(&::sqlite3_column_value) columnValue = nullptr;
    decltype(&::sqlite3_value_dup) valueDup = nullptr;
    decltype(&::sqlite3_value_free) valueFree = nullptr;
};

/// The store's SQLite functions, the library opened and its functions resolved once per process; only a store whose
/// open found the library usable calls them. Inline: a read of the retrieval index makes millions of calls, each of
/// which then only checks this initialised reference.
inline const SQLiteLibrary& sqlite() {
    static const SQLiteLibrary& table = SharedLibrary::loadedOnce<SQLiteLibrary>(SQLiteLibrary::defaultSoname);
    return table;
}

}  // namespace tolvarine::store_detail
