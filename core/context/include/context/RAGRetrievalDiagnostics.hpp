// The statistics of one retrieval run: files, candidates, final items, token use, degraded reasons and
// the channels that found the final items.
#pragma once

#include "context/RAGRetrievalStatus.hpp"
#include "context/RAGSkippedFile.hpp"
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
    /// The first of the skipped files the index build kept, with their reasons (its snapshot's).
    std::vector<RAGSkippedFile> skippedFiles;

    /// Raises the used tokens and the budget to 0 and computes the utilisation (0 for a budget below
    /// 1, at most 1). The counts are stored unchanged; no skipped file is listed.
    static RAGRetrievalDiagnostics make(RAGRetrievalStatus status, std::int64_t scannedFileCount,
                                        std::int64_t skippedFileCount, std::int64_t candidateCount,
                                        std::int64_t finalCount, std::int64_t tokenBudget, std::int64_t usedTokens,
                                        std::string indexFingerprint, std::vector<std::string> degradedReasons,
                                        std::map<std::string, std::int64_t> channelCounts);

    friend bool operator==(const RAGRetrievalDiagnostics&, const RAGRetrievalDiagnostics&) = default;
};

/// A non-finite utilisation, which JSON cannot hold, is written as 0 (NaN, -infinity) or 1 (+infinity).
void to_json(Json& out, const RAGRetrievalDiagnostics& diagnostics);
/// "skippedFiles" is written only when there are some. Every other key is required; "skippedFiles", which
/// older records lack, reads as none when missing. Stored values are kept (nothing is clamped or recomputed).
void from_json(const Json& in, RAGRetrievalDiagnostics& diagnostics);

}  // namespace tolvarine
