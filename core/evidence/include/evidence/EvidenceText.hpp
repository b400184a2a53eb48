// The cuts and size estimates every evidence source applies to the text it keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvarine {

struct EvidenceText {
    EvidenceText() = delete;

    /// Appended after the kept prefix of a cut text, so a cut text may exceed its limit by these 20 characters.
    static constexpr std::string_view truncationMarker = "\n[excerpt truncated]";

    /// The text trimmed of whitespace and newlines at both ends; when more than `characterLimit`
    /// user-perceived characters remain, the first `characterLimit` of them followed by the marker.
    static std::string cut(std::string_view text, std::size_t characterLimit);

    /// The text's length in user-perceived characters divided by 4, at least 1: the rough estimate of
    /// items whose size is not measured with the retrieval estimator.
    static std::int64_t characterTokenEstimate(std::string_view text);
};

}  // namespace tolvarine
