// How far a piece of evidence may be trusted: seven kinds of source, the preferred one first.
#pragma once

#include "foundation/EnumNames.hpp"

#include <array>

namespace tolvarine {

enum class TrustTier {
    currentFileFact,
    gitDiffOrRuntime,
    governedDocumentation,
    approvedKnowledge,
    localMemory,
    externalResearch,
    historicalSession,
};

TOLVARINE_ENUM_NAMES(TrustTier, "currentFileFact", "gitDiffOrRuntime", "governedDocumentation", "approvedKnowledge",
                     "localMemory", "externalResearch", "historicalSession");

/// Position in the scale: 0 for currentFileFact through 6 for historicalSession; lower is preferred.
constexpr int rank(TrustTier tier) {
    return static_cast<int>(tier);
}

}  // namespace tolvarine
