// The statistics of one retrieval run: files, candidates, final items, token use, degraded reasons and
// the channels that found the final items.
#pragma once

#include "context/RAGRetrievalStatus.hpp"
#include "foundation/Json.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolvarine {

struct RAGRetrievalDiagnostics {
    RAGRetrievalStatus status = RAGRetrievalStatus::legacy;
    std::int64_t scannedFileCount = 0;
    std::int64_t skippedFileCount = 0;
    std::int64_t candidateCount = 0;
    std::int64_t finalCount = 0;
    std::int64_t tokenBudget = 0;
    std::int64_t usedTokens = 0;
    /// Share of the budget used, 0 to 1.
    double budgetUtilization = 0;
    std::string indexFingerprint;
    std::vector<std::string> degradedReasons;
    /// Channel raw value -> number of final items that carry it.
    std::map<std::string, std::int64_t> channelCounts;

    /// Raises the used tokens and the budget to 0 and computes the utilisation (0 for a budget below
    /// 1, at most 1). The counts are stored unchanged.
    static RAGRetrievalDiagnostics make(RAGRetrievalStatus status, std::int64_t scannedFileCount,
                                        std::int64_t skippedFileCount, std::int64_t candidateCount,
                                        std::int64_t finalCount, std::int64_t tokenBudget, std::int64_t usedTokens,
                                        std::string indexFingerprint, std::vector<std::string> degradedReasons,
                                        std::map<std::string, std::int64_t> channelCounts);

    friend bool operator==(const RAGRetrievalDiagnostics&, const RAGRetrievalDiagnostics&) = default;
};

/// A non-finite utilisation, which JSON cannot hold, is written as 0 (NaN, -infinity) or 1 (+infinity).
void to_json(Json& out, const RAGRetrievalDiagnostics& diagnostics);
/// Every key is required; stored values are kept (nothing is clamped or recomputed).
void from_json(const Json& in, RAGRetrievalDiagnostics& diagnostics);

}  // namespace tolvarine
