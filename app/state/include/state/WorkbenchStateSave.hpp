// What the hub's whole-state save writes: every persistent record of the state, one save per record, in
// a fixed order of kinds, as copies the store writer can make while the GUI thread goes on.
#pragma once

#include "state/WorkbenchField.hpp"
#include "state/WorkbenchRecordSaves.hpp"

#include <functional>

namespace tolvarine {

struct WorkbenchState;

class WorkbenchStateSave {
public:
    /// The saves of `state`, in the order of the kinds: task, context pack, verification report, sync
    /// records, endpoints, role bindings, conversation limits, diff review and its comments, execution run
    /// and (only with a run) its evaluation, regression cases, pull request and its comments, prompt
    /// assembly, harness report, coding plan, chief brief and ledger, the live transcripts, worktrees,
    /// combined review, persistent sessions, the supervisor snapshot (added by `supervisorSnapshot`),
    /// roster, cross-project plan, knowledge sources, cards, links and snapshot, the plan history and
    /// the current revision, then the check results, checkpoints, update proposals and model selections.
    ///
    /// A revision still `proposed` is not written, nor a check result, checkpoint, model selection or
    /// update proposal that points at no revision that is written. A field in `unloaded` holds a fallback
    /// rather than what is stored (its rows could not be read), so its records are left out: writing them
    /// would put the fallback over the stored rows, or make it the newest row that later restores take.
    static WorkbenchRecordSaves records(const WorkbenchState& state, const WorkbenchFieldSet& unloaded,
                                        const std::function<void(WorkbenchRecordSaves&)>& supervisorSnapshot);
};

}  // namespace tolvarine
