// Finds a review comment's line again in the current patch by the fingerprint of the line's content.
#pragma once

#include "review/DiffFilePatch.hpp"
#include "review/DiffReviewAnchorIndex.hpp"
#include "review/DiffReviewAnchorResolution.hpp"
#include "review/DiffReviewComment.hpp"

#include <optional>
#include <string>

namespace tolvarine {

/// Holds no state; pure and never fails.
struct DiffReviewAnchorResolver {
    /// SHA-256 (lowercase hexadecimal) of the line's text without its one leading "+", "-" or space, so an
    /// unchanged, added and removed line of the same content share it. Nothing for a metadata line.
    std::optional<std::string> fingerprint(const DiffPatchLine& line) const;

    /// `file` for a general comment or one without a line; `unavailable` without a patch of the comment's
    /// file; `legacy` without an anchor; `current` when the line at the comment's number still has its
    /// fingerprint; `moved` to the nearest line that has it (the first in patch order among equally near
    /// ones); otherwise `stale`.
    DiffReviewAnchorResolution resolve(const DiffReviewComment& comment, const DiffFilePatch* patch) const;

    /// The same against a patch indexed once, for resolving many comments.
    DiffReviewAnchorResolution resolve(const DiffReviewComment& comment, const DiffReviewAnchorIndex& index) const;
};

}  // namespace tolvarine
