// What the diff review of a project is read from, as one `git status` shows it: the branch, its commit and whether
// the working tree holds a change of its own; the commit of the base whose committed change the review would show;
// and the size and time of the file under review. Two equal states give the same source and the same patch.
#pragma once

#include <string>

namespace tolvarine {

struct DiffReviewWorkingState {
    /// What git printed (the branch's lines and every changed or untracked path), then the file's size and
    /// modification time when it has them.
    std::string status;
    /// The branch HEAD is on; empty on no branch.
    std::string branch;
    /// HEAD's full commit id; empty before the first commit.
    std::string head;
    /// No change of the working tree's own, untracked files counted.
    bool clean = false;
    /// The base as the user is shown it ("origin/main", or "main" when the origin's was never fetched) and its
    /// commit; read only while the tree is clean on a branch other than the base, else both empty, as when the
    /// base does not exist.
    std::string base;
    std::string baseCommit;

    friend bool operator==(const DiffReviewWorkingState&, const DiffReviewWorkingState&) = default;
};

}  // namespace tolvarine
