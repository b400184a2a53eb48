// Content for the orchestration workspace as a worked task leaves it: worktrees in several states (one busy,
// one with many changed files) and a combined review that needs attention. The rendering tests draw it.
#pragma once

#include "orchestration/CombinedDiffReviewReport.hpp"
#include "orchestration/WorktreeLifecycleManager.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <string>
#include <vector>

namespace tolvarine::test {

// Plans one managed worktree per role through the hub's own lifecycle service, then overwrites
// status, changed files and message with fixed values and publishes the list together with a
// combined review. The task id and project path come from the hub's state as it is at the call, so
// both have to be in place before it.
inline void fillOrchestrationContent(WorkbenchViewModel& hub) {
    const auto& state = hub.state();
    const auto& lifecycle = hub.services().worktreeLifecycle;
    std::vector<ManagedWorktree> worktrees;
    const std::pair<AgentRole, ManagedWorktreeStatus> shown[] = {
        {AgentRole::implementer, ManagedWorktreeStatus::changesPresent},
        {AgentRole::reviewer, ManagedWorktreeStatus::reviewed},
        {AgentRole::planner, ManagedWorktreeStatus::removalBlocked}};
    for (const auto& [role, status] : shown) {
        auto worktree = lifecycle.plan(state.taskRun.id, role, state.selectedProjectPath);
        worktree.status = status;
        worktrees.push_back(std::move(worktree));
    }
    // The indexes follow the order of `shown`: 0 implementer, 1 reviewer, 2 planner. Reordering
    // that table would pair these messages with the wrong status. The count in the first message
    // matches the six paths here.
    worktrees[0].changedFiles = {"src/upload/retry.ts", "src/upload/queue.ts", "docs/uploads.md",
                                 "tests/retry.test.ts", "tests/queue.test.ts", "package.json"};
    // What the worktree operations write.
    worktrees[0].message = "6 changed file(s) require review.";
    worktrees[1].message = "Managed worktree is clean.";
    worktrees[2].message =
        "Removal blocked because it would delete 3 ignored file(s) or folder(s) that were not "
        "confirmed: .env.local, coverage, dist.";
    // Read the id before the next line moves the vector away; afterwards `worktrees[1]` is gone.
    hub.update<WorkbenchField::worktreeOperationIDs>([&](WorkbenchIDSet& ids) { ids.insert(worktrees[1].id); });
    hub.set<WorkbenchField::managedWorktrees>(std::move(worktrees));

    CombinedDiffReviewReport report;
    report.baseRevision = "0123456789abcdef0123456789abcdef01234567";
    report.headRevision = "fedcba9876543210fedcba9876543210fedcba98";
    report.changedFiles = {"src/upload/retry.ts", "docs/uploads.md"};
    // The numbers add up: 24 + 6 changed lines are the 19 insertions plus 11 deletions.
    report.diffStat =
        " src/upload/retry.ts | 24 +++++++++++-------\n docs/uploads.md     |  6 ++++--\n 2 files changed, 19 "
        "insertions(+), 11 deletions(-)";
    report.findings = {"tests/retry.test.ts was not updated for the new retry delay."};
    hub.set<WorkbenchField::combinedDiffReview>(std::move(report));
}

}  // namespace tolvarine::test
