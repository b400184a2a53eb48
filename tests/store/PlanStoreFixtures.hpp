// What the plan tests of the store share: the whole content of a database file, to show that a failed
// commit left it exactly as it was, and a refusal of chosen rows planted in the file.
#pragma once

#include "PlanFixtures.hpp"
#include "RawDatabase.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine::test {

/// Every row of every table, each table's rows in rowid order (a table without rowids in the order of its key).
inline std::map<std::string, std::vector<std::vector<std::optional<std::string>>>> storeContents(
    const RawDatabase& raw) {
    std::map<std::string, std::vector<std::vector<std::optional<std::string>>>> contents;
    for (const auto& row :
         raw.rows("SELECT name, sql LIKE '%WITHOUT ROWID%' FROM sqlite_master WHERE type = 'table';")) {
        contents[*row[0]] = raw.rows(row[1] == "1" ? "SELECT * FROM \"" + *row[0] + "\";"
                                                   : "SELECT rowid, * FROM \"" + *row[0] + "\" ORDER BY rowid;");
    }
    return contents;
}

/// Refuses the next statement of `event` ("INSERT", "DELETE") on `table`, when `condition` holds for the
/// row (SQL over NEW or OLD), with `raise` ("ABORT" keeps the transaction open for the store to roll back,
/// "ROLLBACK" ends it at once).
inline void refuseRow(const RawDatabase& raw, const std::string& name, const std::string& event,
                      const std::string& table, const std::string& condition = "1",
                      const std::string& raise = "ABORT") {
    raw.exec("CREATE TRIGGER " + name + " BEFORE " + event + " ON " + table + " WHEN " + condition +
             " BEGIN SELECT RAISE(" + raise + ", 'forced failure'); END;");
}

}  // namespace tolvarine::test
