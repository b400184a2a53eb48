// What one local catalog scan returns: the ranked candidates and how much of the visit budget it spent.
#pragma once

#include "capabilities/CapabilityCandidate.hpp"
#include "capabilities/LocalCapabilityScanStatus.hpp"

#include <cstdint>
#include <vector>

namespace tolvarine {

struct LocalCapabilityScanResult {
    /// Best first, at most the scanner's result limit.
    std::vector<CapabilityCandidate> candidates;
    /// `incomplete` when no visit was left at the end.
    LocalCapabilityScanStatus status = LocalCapabilityScanStatus::complete;
    std::int64_t visitedEntryCount = 0;
    /// The scanner's visit budget.
    std::int64_t maximumVisitedEntries = 1;

    friend bool operator==(const LocalCapabilityScanResult&, const LocalCapabilityScanResult&) = default;
};

}  // namespace tolvarine
