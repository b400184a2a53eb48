// The anchor index of the patch under review, kept while that patch stays the same. The review's anchor
// states are read on every redraw of the diff review; hashing every line of the patch for each read would
// cost more than all the rest of it.
#pragma once

#include "review/DiffFilePatch.hpp"
#include "review/DiffReviewAnchorIndex.hpp"

#include <optional>

namespace tolvarine {

/// GUI thread only, like the state whose patch it indexes.
class DiffReviewAnchorCache {
public:
    DiffReviewAnchorCache() = default;
    // The index points into the copy of the patch held here.
    DiffReviewAnchorCache(const DiffReviewAnchorCache&) = delete;
    DiffReviewAnchorCache& operator=(const DiffReviewAnchorCache&) = delete;

    /// The index of `patch`, or null without one. Made again only when `patch` differs from the patch
    /// indexed last; valid until the next call.
    const DiffReviewAnchorIndex* indexOf(const std::optional<DiffFilePatch>& patch);

private:
    std::optional<DiffFilePatch> m_patch;
    std::optional<DiffReviewAnchorIndex> m_index;
};

}  // namespace tolvarine
