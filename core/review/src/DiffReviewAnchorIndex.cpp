/*
 * Indexes the lines of one patch so that a comment's anchor can be looked up by line number on
 * either side or by the digest of its text. The constructor fills all the tables in one pass, and
 * the lookups then answer with positions in the patch's line list. The index keeps a pointer to
 * the patch, which must outlive it and stay unchanged.
 */
#include "review/DiffReviewAnchorIndex.hpp"

#include <cstring>

namespace tolvarine {

std::size_t DiffReviewAnchorIndex::DigestHash::operator()(const Sha256Digest& digest) const noexcept {
    std::size_t value = 0;
    // The bytes of a SHA-256 digest are already evenly spread, so the first few serve as the hash.
    std::memcpy(&value, digest.data(), sizeof(value));
    return value;
}

DiffReviewAnchorIndex::DiffReviewAnchorIndex(const DiffFilePatch& patch) : m_patch(&patch) {
    m_digests.reserve(patch.lines.size());
    for (std::size_t index = 0; index < patch.lines.size(); ++index) {
        const auto& line = patch.lines[index];
        // `emplace` keeps the entry already there, so the first line with a repeated number wins.
        if (line.oldLine) m_firstOld.emplace(*line.oldLine, index);
        if (line.newLine) m_firstNew.emplace(*line.newLine, index);
        auto digest = lineDigest(line);
        if (digest) m_byDigest[*digest].push_back(index);
        // Metadata lines get an empty entry, which keeps positions here equal to those in
        // `patch.lines`.
        m_digests.push_back(digest);
    }
}

std::optional<Sha256Digest> DiffReviewAnchorIndex::lineDigest(const DiffPatchLine& line) {
    if (line.kind == DiffPatchLineKind::metadata) return std::nullopt;
    std::string_view text = line.text;
    // Only one leading marker goes: "+x" and " x" share a digest, while "++x" is hashed as "+x".
    if (!text.empty() && (text.front() == '+' || text.front() == '-' || text.front() == ' ')) text.remove_prefix(1);
    return sha256(text);
}

std::optional<std::size_t> DiffReviewAnchorIndex::firstLineNumbered(DiffReviewCommentSide side,
                                                                    std::int64_t number) const {
    const auto& first = side == DiffReviewCommentSide::old ? m_firstOld : m_firstNew;
    if (side == DiffReviewCommentSide::general) return std::nullopt;
    const auto found = first.find(number);
    if (found == first.end()) return std::nullopt;
    return found->second;
}

const std::vector<std::size_t>& DiffReviewAnchorIndex::linesWithDigest(const Sha256Digest& digest) const {
    // Static, so that the reference returned for an unknown digest stays valid after the call.
    static const std::vector<std::size_t> none;
    const auto found = m_byDigest.find(digest);
    return found == m_byDigest.end() ? none : found->second;
}

}  // namespace tolvarine
