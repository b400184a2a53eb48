// What the diff review's patches and changed files are a diff of: the working tree against HEAD, or, once
// the working tree holds no change of its own and the branch is ahead of its pull request's base, the
// branch's committed change from the merge base of that base and HEAD to HEAD: the diff the pull request
// shows, on which its line comments are placed.
#pragma once

#include <string>

namespace tolvarine {

struct DiffReviewSource {
    /// The base the committed change is taken against, as the user is shown it ("origin/main"); empty for
    /// the working tree.
    std::string base;
    /// The full commit ids the committed change runs from and to; both empty for the working tree.
    std::string mergeBase;
    std::string head;

    bool isCommitted() const { return !mergeBase.empty() && !head.empty(); }

    friend bool operator==(const DiffReviewSource&, const DiffReviewSource&) = default;
};

}  // namespace tolvarine
