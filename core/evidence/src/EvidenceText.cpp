#include "evidence/EvidenceText.hpp"

#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

std::string EvidenceText::cut(std::string_view text, std::size_t characterLimit) {
    std::string kept = trimmed(text);
    // A text of no more bytes than the limit cannot hold more characters than the limit.
    if (kept.size() <= characterLimit || graphemeCount(kept) <= characterLimit) return kept;
    std::string prefix = graphemePrefix(kept, characterLimit);
    prefix += truncationMarker;
    return prefix;
}

std::int64_t EvidenceText::characterTokenEstimate(std::string_view text) {
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(graphemeCount(text) / 4));
}

}  // namespace tolvarine
