// The model-call gate as the workspace's agent work asks it: the worktree steps, the combined review and
// the cross-project gates run only for a task whose capability research matches it and was approved.
#pragma once

namespace tolvarine {

class WorkbenchViewModel;

/// True when the current task may start agent work; otherwise the status line says the first condition
/// that failed, and the caller stops without a text of its own. Asks the research's match and approval,
/// the conditions the pipeline holds today.
bool workspaceModelCallGatePasses(WorkbenchViewModel& hub);

}  // namespace tolvarine
