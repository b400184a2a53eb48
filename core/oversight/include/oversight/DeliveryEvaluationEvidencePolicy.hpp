// The bounds every evidence list of a delivery evaluation passes through: a few short, redacted lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct DeliveryEvaluationEvidencePolicy {
    static constexpr std::size_t maximumEntries = 4;
    /// User-perceived characters of one entry, its truncation marker included.
    static constexpr std::size_t maximumCharactersPerEntry = 240;
    static constexpr std::string_view truncationMarker = "[delivery evaluation evidence truncated]";

    /// The first four entries, each redacted and then, when longer than 240 characters, cut to its first
    /// 200 followed by the marker. Nothing is trimmed, dropped for being empty or merged; applying it to
    /// its own output changes nothing.
    static std::vector<std::string> sanitize(const std::vector<std::string>& entries);
};

}  // namespace tolvarine
