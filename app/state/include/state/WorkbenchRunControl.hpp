// The run-control snapshot of the hub's current task: the one next action and the attention queue, built
// afresh from the hub's state whenever it is read, never stored.
#pragma once

#include "oversight/RunControlSnapshot.hpp"

namespace tolvarine {

struct WorkbenchState;

struct WorkbenchRunControl {
    WorkbenchRunControl() = delete;

    /// The builder's snapshot over the task, chief brief, decision ledger, coding plan, slice report, the
    /// agent results as replayed results, the verification report (always given), the diff review and every
    /// comment, the persistent sessions, the cross-project plan, the number of documentation issues, the busy
    /// flag, the goal plan, its reconciliation and the update proposals. Records of other tasks among them
    /// are left out by the builder.
    static RunControlSnapshot snapshot(const WorkbenchState& state);
};

}  // namespace tolvarine
