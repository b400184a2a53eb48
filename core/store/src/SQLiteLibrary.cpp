/*
 * Fills a table of function pointers from the SQLite shared library, looking each one up by its
 * exported name. The store's other code calls SQLite through this table, reached by sqlite(), and
 * not through linked symbols.
 */
#include "SQLiteLibrary.hpp"

namespace tolvarine::store_detail {

// The pointer types come from the SQLite header, but the names are plain strings, so the compiler
// cannot notice a name paired with the wrong field. A new function needs both a field and a line
// here.
SQLiteLibrary::SQLiteLibrary(const std::string& soname) : library(soname) {
    library.resolve(open, "sqlite3_open_v2");
    library.resolve(close, "sqlite3_close_v2");
    library.resolve(busyTimeout, "sqlite3_busy_timeout");
    library.resolve(getAutocommit, "sqlite3_get_autocommit");
    library.resolve(exec, "sqlite3_exec");
    library.resolve(free, "sqlite3_free");
    library.resolve(errcode, "sqlite3_errcode");
    library.resolve(errmsg, "sqlite3_errmsg");
    library.resolve(prepare, "sqlite3_prepare_v2");
    library.resolve(finalize, "sqlite3_finalize");
    library.resolve(bindText64, "sqlite3_bind_text64");
    library.resolve(bindInt64, "sqlite3_bind_int64");
    library.resolve(bindDouble, "sqlite3_bind_double");
    library.resolve(bindNull, "sqlite3_bind_null");
    library.resolve(bindValue, "sqlite3_bind_value");
    library.resolve(step, "sqlite3_step");
    library.resolve(reset, "sqlite3_reset");
    library.resolve(clearBindings, "sqlite3_clear_bindings");
    library.resolve(columnText, "sqlite3_column_text");
    library.resolve(columnBytes, "sqlite3_column_bytes");
    library.resolve(columnType, "sqlite3_column_type");
    library.resolve(columnInt64, "sqlite3_column_int64");
    library.resolve(columnDouble, "sqlite3_column_double");
    library.resolve(columnValue, "sqlite3_column_value");
    library.resolve(valueDup, "sqlite3_value_dup");
    library.resolve(valueFree, "sqlite3_value_free");
    // Asked once, after the last lookup. The prefix makes the text non-empty whatever the library
    // reports, and that turns this table's own isUsable() false.
    if (!library.isUsable()) error = "Could not load the SQLite library: " + library.error();
}

}  // namespace tolvarine::store_detail
