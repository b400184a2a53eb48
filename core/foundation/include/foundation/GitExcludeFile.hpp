// A repository's own exclude file, `info/exclude`: patterns that git ignores in every working tree of the
// repository, kept in the clone and never committed, so the workbench can keep its own folders (managed
// worktrees, probe output under `.build/`) out of the user's status without touching `.gitignore`.
#pragma once

#include <string>
#include <string_view>

namespace tolvarine {

/// Reads and appends on the file system; never starts git.
struct GitExcludeFile {
    GitExcludeFile() = delete;

    /// The exclude file of the working tree (main or linked) whose top level is `workingTree`, found as
    /// git finds it: `<top>/.git` when that is a folder, else the folder named by the "gitdir: " line of
    /// the `.git` file (taken against the top level when relative); then the folder named by that
    /// folder's `commondir` file (taken against it when relative) when it has one, since a linked
    /// worktree shares the exclude file of its repository. Returns "<common folder>/info/exclude".
    /// Throws std::system_error naming `.git` when it is neither a folder nor a readable gitdir file.
    static std::string path(std::string_view workingTree);

    /// "/<relativeFolder>/" with every character git reads as a glob, an escape, a negation, a comment or
    /// a trailing space escaped: a pattern that matches this one folder below the top level and nothing
    /// else. `relativeFolder` is relative to the top level, with "/" between its components.
    static std::string anchoredFolderPattern(std::string_view relativeFolder);

    /// Appends `pattern` as a line of its own to the exclude file of `workingTree` (see `path`), after a
    /// "# <comment>" line when a comment is given, unless a line of the file already is the pattern
    /// (a carriage return and trailing spaces aside). The user's lines are never rewritten: when the
    /// last line lacks its line feed, one is written first. `info` and the file are made when missing.
    /// Neither `info` nor the file is reached through a symbolic link, and the file must be a regular
    /// file; the check and the append happen under an exclusive lock on the file, so two callers never
    /// add the pattern twice. Returns true when the line was added, false when it was there already.
    /// Throws std::invalid_argument for a pattern that is blank, spans lines, holds a NUL byte or starts
    /// with "#" (and for such a comment), and std::system_error naming the file when it cannot be found,
    /// opened, read (more than 4 MiB counts as unreadable) or written.
    static bool addExcludePattern(std::string_view workingTree, std::string_view pattern,
                                  std::string_view comment = {});
};

}  // namespace tolvarine
