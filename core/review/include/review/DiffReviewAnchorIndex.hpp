// The fingerprints and line numbers of one patch, computed once, so that many review comments can be
// resolved against it without hashing every line for each comment.
#pragma once

#include "foundation/Crypto.hpp"
#include "review/DiffFilePatch.hpp"
#include "review/DiffReviewCommentSide.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvarine {

/// Refers to the patch it was built from, which must outlive it.
class DiffReviewAnchorIndex {
public:
    explicit DiffReviewAnchorIndex(const DiffFilePatch& patch);

    const DiffFilePatch& patch() const { return *m_patch; }

    /// The anchor fingerprint of a line's content: SHA-256 of its text without its one leading "+", "-"
    /// or space. Nothing for a metadata line.
    static std::optional<Sha256Digest> lineDigest(const DiffPatchLine& line);

    /// The index of the first line whose number on `side` is `number`.
    std::optional<std::size_t> firstLineNumbered(DiffReviewCommentSide side, std::int64_t number) const;
    /// The digest of the line at `index`; nothing for a metadata line.
    const std::optional<Sha256Digest>& digest(std::size_t index) const { return m_digests[index]; }
    /// The indexes, in patch order, of the lines that are not metadata and have this digest.
    const std::vector<std::size_t>& linesWithDigest(const Sha256Digest& digest) const;

private:
    struct DigestHash {
        std::size_t operator()(const Sha256Digest& digest) const noexcept;
    };

    const DiffFilePatch* m_patch;
    std::vector<std::optional<Sha256Digest>> m_digests;
    std::unordered_map<std::int64_t, std::size_t> m_firstOld;
    std::unordered_map<std::int64_t, std::size_t> m_firstNew;
    std::unordered_map<Sha256Digest, std::vector<std::size_t>, DigestHash> m_byDigest;
};

}  // namespace tolvarine
