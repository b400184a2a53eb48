/*
 * Builds the figures that describe one retrieval and moves them to and from JSON. make clamps the
 * token numbers and derives the budget share from them, while the file and candidate counts pass
 * through unchanged. The list of skipped files is no parameter of make and has to be set on the
 * result afterwards.
 */
#include "context/RAGRetrievalDiagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tolvarine {

RAGRetrievalDiagnostics RAGRetrievalDiagnostics::make(RAGRetrievalStatus status, std::int64_t scannedFileCount,
                                                      std::int64_t skippedFileCount, std::int64_t candidateCount,
                                                      std::int64_t finalCount, std::int64_t tokenBudget,
                                                      std::int64_t usedTokens, std::string indexFingerprint,
                                                      std::vector<std::string> degradedReasons,
                                                      std::map<std::string, std::int64_t> channelCounts) {
    RAGRetrievalDiagnostics diagnostics;
    diagnostics.status = status;
    diagnostics.scannedFileCount = scannedFileCount;
    diagnostics.skippedFileCount = skippedFileCount;
    diagnostics.candidateCount = candidateCount;
    diagnostics.finalCount = finalCount;
    // Raised to 0 before the share is computed from it, so the share cannot be negative.
    diagnostics.usedTokens = std::max<std::int64_t>(usedTokens, 0);
    // A budget of 0 or less has no meaningful share and could divide by zero, so utilization is 0
    // however many tokens were used.
    if (tokenBudget < 1) {
        diagnostics.budgetUtilization = 0;
    } else {
        // Both sides become double first, since integer division would turn 300 of 1200 into 0
        // instead of 0.25. Using 1500 of 1200 gives 1.25, which is stored as 1, while usedTokens
        // stays 1500.
        const double share = static_cast<double>(diagnostics.usedTokens) / static_cast<double>(tokenBudget);
        diagnostics.budgetUtilization = share >= 1 ? 1 : share;
    }
    diagnostics.tokenBudget = std::max<std::int64_t>(tokenBudget, 0);
    diagnostics.indexFingerprint = std::move(indexFingerprint);
    diagnostics.degradedReasons = std::move(degradedReasons);
    diagnostics.channelCounts = std::move(channelCounts);
    return diagnostics;
}

void to_json(Json& out, const RAGRetrievalDiagnostics& diagnostics) {
    // JSON has no NaN or infinity, so these are replaced in a local copy: NaN and negative
    // infinity by 0, positive infinity by 1. A finite value outside 0 to 1 is written as it is.
    double utilization = diagnostics.budgetUtilization;
    if (std::isnan(utilization)) utilization = 0;
    if (std::isinf(utilization)) utilization = utilization > 0 ? 1 : 0;
    out = Json::object();
    out["status"] = json::encode(diagnostics.status);
    out["scannedFileCount"] = diagnostics.scannedFileCount;
    out["skippedFileCount"] = diagnostics.skippedFileCount;
    out["candidateCount"] = diagnostics.candidateCount;
    out["finalCount"] = diagnostics.finalCount;
    out["tokenBudget"] = diagnostics.tokenBudget;
    out["usedTokens"] = diagnostics.usedTokens;
    out["budgetUtilization"] = utilization;
    out["indexFingerprint"] = diagnostics.indexFingerprint;
    out["degradedReasons"] = json::encode(diagnostics.degradedReasons);
    out["channelCounts"] = json::encode(diagnostics.channelCounts);
    // The key is left out when nothing was skipped, and from_json reads its absence as an empty
    // list.
    if (!diagnostics.skippedFiles.empty()) out["skippedFiles"] = json::encode(diagnostics.skippedFiles);
}

void from_json(const Json& in, RAGRetrievalDiagnostics& diagnostics) {
    diagnostics.status = json::required<RAGRetrievalStatus>(in, "status");
    diagnostics.scannedFileCount = json::required<std::int64_t>(in, "scannedFileCount");
    diagnostics.skippedFileCount = json::required<std::int64_t>(in, "skippedFileCount");
    diagnostics.candidateCount = json::required<std::int64_t>(in, "candidateCount");
    diagnostics.finalCount = json::required<std::int64_t>(in, "finalCount");
    diagnostics.tokenBudget = json::required<std::int64_t>(in, "tokenBudget");
    diagnostics.usedTokens = json::required<std::int64_t>(in, "usedTokens");
    // Taken from the record, not recomputed from tokenBudget and usedTokens, so the clamping done
    // in make does not apply here.
    diagnostics.budgetUtilization = json::required<double>(in, "budgetUtilization");
    diagnostics.indexFingerprint = json::required<std::string>(in, "indexFingerprint");
    diagnostics.degradedReasons = json::required<std::vector<std::string>>(in, "degradedReasons");
    diagnostics.channelCounts = json::required<std::map<std::string, std::int64_t>>(in, "channelCounts");
    diagnostics.skippedFiles = json::valueOr<std::vector<RAGSkippedFile>>(in, "skippedFiles", {});
}

}  // namespace tolvarine
