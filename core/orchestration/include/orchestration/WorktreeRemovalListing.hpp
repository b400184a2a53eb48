// What removing a managed worktree would delete beyond its committed files, one entry at a time, so that
// the user can see it and confirm it before `git worktree remove` deletes ignored files without a word.
#pragma once

#include "workflow/CommandEvidence.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct WorktreeRemovalListing {
    /// Ignored files and folders, as git names them relative to the worktree, literally (never quoted):
    /// a name ending in "/" is a folder that goes whole. Removal deletes them once the user confirmed the
    /// listing.
    std::vector<std::string> ignored;
    /// Untracked files one by one, and tracked files with changes: git refuses to delete them without
    /// force, so they block removal whatever was confirmed.
    std::vector<std::string> uncommitted;
    /// The listing stopped at the command's output cap: entries past it are missing.
    bool cut = false;
    /// No complete listing could be made: the worktree is outside the managed folder, git failed, warned
    /// or printed what could not be read, or the listing was cancelled.
    bool failed = false;
    /// The caller's stop ended the listing (`failed` is then set too).
    bool cancelled = false;
    /// SHA-256 (lower-case hexadecimal) of the worktree's path and every entry in order: what the user
    /// confirms and hands back to removal. Empty when the listing was cut or failed, since such a listing
    /// can never be confirmed.
    std::string fingerprint;
    /// The listing command's evidence; absent when no command ran.
    std::optional<CommandEvidence> evidence;

    /// Whole, and nothing would be deleted: removal needs no confirmation.
    bool isEmpty() const { return !cut && !failed && ignored.empty() && uncommitted.empty(); }

    friend bool operator==(const WorktreeRemovalListing&, const WorktreeRemovalListing&) = default;
};

}  // namespace tolvarine
