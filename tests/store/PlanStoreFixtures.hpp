// What the plan tests of the store share: the records that belong to one revision, and the whole content
// of a database file, to show that a failed commit left it exactly as it was.
#pragma once

#include "PlanFixtures.hpp"
#include "RawDatabase.hpp"

#include "planning/ModelSelectionRecord.hpp"
#include "planning/TaskCheckResult.hpp"
#include "planning/TaskCheckpoint.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine::test {

/// A check result, a checkpoint (with an attempt when `attempted`) and a model selection of the
/// revision's first task.
struct RevisionMembers {
    TaskCheckResult check;
    TaskCheckpoint checkpoint;
    ModelSelectionRecord selection;

    static RevisionMembers of(const PlanRevision& revision, bool attempted = false) {
        const auto& task = revision.tasks.front();
        RevisionMembers members;
        members.check = TaskCheckResult::make(
            {.id = Uuid::random(),
             .taskID = revision.taskID,
             .planRevisionID = revision.id,
             .definition = {TaskCheckCategory::goalCoverage, TaskCheckTrigger::beforeDispatch, true},
             .status = RunAssertionStatus::passed,
             .reasonCode = "goal-coverage",
             .evidenceFingerprints = {revision.bindingFingerprint()},
             .checkedAt = revision.createdAt});
        members.checkpoint = TaskCheckpoint{Uuid::random(),
                                            revision.taskID,
                                            task.id,
                                            revision.id,
                                            PlannedTaskState::succeeded,
                                            attempted ? std::optional(Uuid::random()) : std::nullopt,
                                            std::nullopt,
                                            revision.createdAt};
        members.selection.id = Uuid::random();
        members.selection.planRevisionID = revision.id;
        members.selection.taskID = task.id;
        members.selection.assignment.planRevisionID = revision.id;
        members.selection.assignment.taskID = task.id;
        members.selection.createdAt = revision.createdAt;
        return members;
    }
};

/// Every row of every table, each table's rows in rowid order.
inline std::map<std::string, std::vector<std::vector<std::optional<std::string>>>> storeContents(
    const RawDatabase& raw) {
    std::map<std::string, std::vector<std::vector<std::optional<std::string>>>> contents;
    for (const auto& row : raw.rows("SELECT name FROM sqlite_master WHERE type = 'table';")) {
        contents[*row[0]] = raw.rows("SELECT rowid, * FROM \"" + *row[0] + "\" ORDER BY rowid;");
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
