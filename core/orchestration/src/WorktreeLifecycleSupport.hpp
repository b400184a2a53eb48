// What the life-cycle operations share beyond running git.
#pragma once

#include <string_view>

namespace tolvarine::orchestration_detail {

/// True when `<path>/.git` is a regular file (not a link, not a folder): the mark git leaves in a linked
/// worktree. A folder without it is no worktree of ours, and a git command run there would act on
/// whatever repository encloses it, the project's own main tree included.
bool isLinkedWorktreeFolder(std::string_view path);

}  // namespace tolvarine::orchestration_detail
