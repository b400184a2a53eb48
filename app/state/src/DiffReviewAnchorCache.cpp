#include "state/DiffReviewAnchorCache.hpp"

namespace tolvarine {

const DiffReviewAnchorIndex* DiffReviewAnchorCache::indexOf(const std::optional<DiffFilePatch>& patch) {
    if (!patch) return nullptr;
    // A patch parsed again has fresh line ids, so a reloaded patch is indexed afresh even when its text
    // did not change; comparing whole patches is a fraction of the hashing it saves.
    if (!m_patch || !m_index || *m_patch != *patch) {
        m_index.reset();
        m_patch = *patch;
        m_index.emplace(*m_patch);
    }
    return &*m_index;
}

}  // namespace tolvarine
