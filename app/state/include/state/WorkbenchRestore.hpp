// Brings a project's persisted records back into the hub's state: every table read whole, newest save
// first, in one fixed order of forty steps; for each kind either the rows of the restored task or, for
// the project-wide lists, every row. Records that still claim work of a previous launch are stopped by
// the relaunch rules on the way, and saved back.
#pragma once

#include "sessions/SupervisorCoordinator.hpp"
#include "state/WorkbenchField.hpp"
#include "state/WorkbenchRecordSaves.hpp"
#include "state/WorkbenchState.hpp"

#include <optional>
#include <string>

namespace tolvarine {

class Clock;
class LocalSQLiteStore;

/// Runs on any one thread with the store; it touches nothing but its arguments, so the hub runs it on its
/// store writer. It never throws: a failed fetch (a database error, or a row that does not decode, which
/// fails its whole table) changes its step's fields as the step's fetch-failed rule says, and the restore
/// goes on with the next step.
class WorkbenchRestore {
public:
    struct Result {
        /// The state after the restore: the fields the steps wrote, every other one as it was given.
        WorkbenchState state;
        /// The fields of the steps whose fetch failed. They hold their fallback, not what is stored: the
        /// hub's whole-state save leaves their stored rows alone until the fields are written again.
        WorkbenchFieldSet unloaded;
        /// Why the task list could not be read. The restore stops there: nothing is restored and no rule
        /// applies, since every per-task step would read the rows of a task that is not the user's.
        std::optional<std::string> taskListFailure;
        /// The records the relaunch rules rewrote, the chosen plan revision and the supervisor snapshot,
        /// in the order they were rewritten, to be saved at once.
        WorkbenchRecordSaves saves;
    };

    /// Every field a restore may write.
    static WorkbenchFieldSet restoredFields();

    /// `clock` gives whole seconds; it and `coordinator` must outlive the restore. `check` passes each
    /// fetch first (`WorkbenchPlatform::storeCallCheck`).
    WorkbenchRestore(const SupervisorCoordinator& coordinator, const Clock& clock,
                     WorkbenchRecordSaves::CallCheck check,
                     SupervisorCoordinator::PathExistence pathExists = SupervisorCoordinator::fileSystem());

    /// Restores from `store` into a copy of `state`, whose `selectedProjectPath` names the project.
    Result run(LocalSQLiteStore& store, WorkbenchState state) const;

private:
    const SupervisorCoordinator& m_coordinator;
    const Clock& m_clock;
    WorkbenchRecordSaves::CallCheck m_check;
    SupervisorCoordinator::PathExistence m_pathExists;
};

}  // namespace tolvarine
