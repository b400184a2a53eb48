#include "oversight/DeliveryEvaluationEvidencePolicy.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

std::vector<std::string> DeliveryEvaluationEvidencePolicy::sanitize(const std::vector<std::string>& entries) {
    constexpr std::size_t markerLength = truncationMarker.size();  // ASCII: one character per byte
    constexpr std::size_t prefixLength =
        maximumCharactersPerEntry > markerLength ? maximumCharactersPerEntry - markerLength : 0;
    const SecretRedactor redactor;
    std::vector<std::string> kept;
    const auto count = std::min(entries.size(), maximumEntries);
    kept.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        auto text = redactor.redact(entries[index]).text;
        // Counting graphemes costs a pass; a text of no more bytes than the limit cannot exceed it.
        if (text.size() > maximumCharactersPerEntry && graphemeCount(text) > maximumCharactersPerEntry)
            text = graphemePrefix(text, prefixLength) + std::string(truncationMarker);
        kept.push_back(std::move(text));
    }
    return kept;
}

}  // namespace tolvarine
