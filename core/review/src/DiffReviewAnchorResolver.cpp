/*
 * Finds where a review comment belongs in the present patch of its file. Comments on the whole
 * file, without a matching patch or without a stored fingerprint are settled first, without
 * hashing. Otherwise the line at the stored number is compared with the fingerprint, and failing
 * that, the nearest line with the same text is taken as the place the comment moved to. The
 * resolver writes nothing back to the comment; the new position is only in the result.
 */
#include "review/DiffReviewAnchorResolver.hpp"

#include "foundation/Text.hpp"

namespace tolvarine {

namespace {

std::optional<std::int64_t> numberOn(const DiffPatchLine& line, DiffReviewCommentSide side) {
    if (side == DiffReviewCommentSide::old) return line.oldLine;
    if (side == DiffReviewCommentSide::newSide) return line.newLine;
    return std::nullopt;
}

// The distance between two line numbers, without overflowing for numbers far apart.
std::uint64_t distance(std::int64_t left, std::int64_t right) {
    // The casts come before the subtraction because unsigned arithmetic wraps: from -2 to 3 gives
    // 5, and even the two ends of the signed range give a correct result.
    return left >= right ? static_cast<std::uint64_t>(left) - static_cast<std::uint64_t>(right)
                         : static_cast<std::uint64_t>(right) - static_cast<std::uint64_t>(left);
}

// The digest a stored fingerprint names: only the exact form the resolver writes (64 lowercase
// hexadecimal digits) can equal a line's fingerprint.
std::optional<Sha256Digest> anchorDigest(std::string_view fingerprint) {
    if (fingerprint.size() != 64) return std::nullopt;
    Sha256Digest digest{};
    for (std::size_t at = 0; at < 64; at += 2) {
        const char high = fingerprint[at];
        const char low = fingerprint[at + 1];
        // Uppercase is refused before decoding, since "AB" and "ab" would otherwise give the same
        // byte though only the second is a form the resolver writes.
        if ((high >= 'A' && high <= 'F') || (low >= 'A' && low <= 'F')) return std::nullopt;
        const int highValue = hexDigitValue(high);
        const int lowValue = hexDigitValue(low);
        if (highValue < 0 || lowValue < 0) return std::nullopt;
        // The first digit fills the upper four bits: "a3" gives 10 * 16 + 3 = 163.
        digest[at / 2] = static_cast<std::uint8_t>(highValue << 4 | lowValue);
    }
    return digest;
}

}  // namespace

std::optional<std::string> DiffReviewAnchorResolver::fingerprint(const DiffPatchLine& line) const {
    const auto digest = DiffReviewAnchorIndex::lineDigest(line);
    // Metadata lines have no digest and so cannot anchor a comment.
    if (!digest) return std::nullopt;
    return hexLower(*digest);
}

DiffReviewAnchorResolution DiffReviewAnchorResolver::resolve(const DiffReviewComment& comment,
                                                             const DiffFilePatch* patch) const {
    // The rules that need no line of the patch, so that no line is hashed for them.
    if (comment.side == DiffReviewCommentSide::general || !comment.line) {
        return {DiffReviewAnchorState::file, DiffReviewCommentSide::general, std::nullopt};
    }
    if (patch == nullptr || patch->file != comment.file) {
        return {DiffReviewAnchorState::unavailable, comment.side, comment.line};
    }
    if (!comment.anchorFingerprint) return {DiffReviewAnchorState::legacy, comment.side, comment.line};
    // Hashes the whole patch for a single comment; to resolve several comments on one patch, build
    // the index once and call the other overload.
    return resolve(comment, DiffReviewAnchorIndex(*patch));
}

DiffReviewAnchorResolution DiffReviewAnchorResolver::resolve(const DiffReviewComment& comment,
                                                             const DiffReviewAnchorIndex& index) const {
    // The early rules stand here again, in the same order, because callers with an index of their
    // own enter at this overload.
    if (comment.side == DiffReviewCommentSide::general || !comment.line) {
        return {DiffReviewAnchorState::file, DiffReviewCommentSide::general, std::nullopt};
    }
    const auto own = [&comment](DiffReviewAnchorState state) {
        return DiffReviewAnchorResolution{state, comment.side, comment.line};
    };
    const auto& patch = index.patch();
    if (patch.file != comment.file) return own(DiffReviewAnchorState::unavailable);
    if (!comment.anchorFingerprint) return own(DiffReviewAnchorState::legacy);
    const auto anchor = anchorDigest(*comment.anchorFingerprint);
    // A malformed fingerprint can match no line, so the search is skipped.
    if (!anchor) return own(DiffReviewAnchorState::stale);
    const auto target = *comment.line;

    // Number and text must both agree; a line that has the number but other text leads to the
    // search below.
    if (const auto at = index.firstLineNumbered(comment.side, target); at && index.digest(*at) == anchor) {
        return own(DiffReviewAnchorState::current);
    }

    std::optional<DiffReviewAnchorResolution> nearest;
    std::uint64_t nearestDistance = 0;
    for (const auto at : index.linesWithDigest(*anchor)) {
        const auto& line = patch.lines[at];
        auto side = comment.side;
        auto number = numberOn(line, side);
        if (!number && line.newLine) {
            side = DiffReviewCommentSide::newSide;
            number = line.newLine;
        } else if (!number && line.oldLine) {
            side = DiffReviewCommentSide::old;
            number = line.oldLine;
        }
        // Lines after an unreadable hunk header may carry no number at all and give no place to
        // move to.
        if (!number) continue;
        const auto away = distance(*number, target);
        // Positions come in patch order and the comparison is strict, so the earlier line wins a
        // tie: for target 10 with the same text at 7 and 13, the result is 7.
        if (!nearest || away < nearestDistance) {
            nearest = DiffReviewAnchorResolution{DiffReviewAnchorState::moved, side, number};
            nearestDistance = away;
        }
    }
    return nearest ? *nearest : own(DiffReviewAnchorState::stale);
}

}  // namespace tolvarine
