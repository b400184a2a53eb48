// Keeps the managed worktree folder out of the main working tree's status: one anchored pattern in the
// repository's own `info/exclude`, which is local to the clone and never committed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvarine::orchestration_detail {

/// Appends "/<project below the top level>/.build/tolvarine-worktrees/" (glob characters escaped) to
/// the exclude file of the repository whose top level git printed, unless the file already holds that
/// line. The repository's folder is found as git finds it: `<top>/.git` itself, or the folder a `.git`
/// file names and, for a linked worktree, its `commondir`. Returns the reason when it cannot.
std::optional<std::string> excludeManagedFolder(std::string_view projectRoot, std::string_view topLevel);

}  // namespace tolvarine::orchestration_detail
