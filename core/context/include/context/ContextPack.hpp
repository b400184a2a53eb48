// The context assembled for one task: the evidence selected under a token budget, what the retrieval
// reported, and the manifest that binds the selection. Stored without any excerpt text.
#pragma once

#include "context/ContextBudgetPlan.hpp"
#include "context/ContextEvidence.hpp"
#include "context/ContextManifest.hpp"
#include "context/RAGQueryPlanSummary.hpp"
#include "context/RAGRetrievalDiagnostics.hpp"
#include "context/RAGRetrievalStatus.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct ContextPack {
    Uuid id;
    Uuid taskID;
    Date generatedAt;
    std::int64_t tokenBudget = ContextBudgetPlan::defaultTotalTokens;
    /// In ranked order.
    std::vector<ContextEvidence> evidence;
    std::optional<RAGQueryPlanSummary> queryPlanSummary;
    std::optional<std::string> indexFingerprint;
    RAGRetrievalStatus retrievalStatus = RAGRetrievalStatus::legacy;
    std::optional<RAGRetrievalDiagnostics> retrievalDiagnostics;
    std::optional<std::string> degradedReason;
    std::optional<ContextManifest> manifest;

    friend bool operator==(const ContextPack&, const ContextPack&) = default;
};

/// Writes the optional retrieval keys only when present; evidence items are written without excerpts.
void to_json(Json& out, const ContextPack& pack);
/// Only `taskID` is required. A missing id is drawn at random, a missing time is the time of reading,
/// the budget defaults to 12000, the evidence to none and the status to `legacy`.
void from_json(const Json& in, ContextPack& pack);

}  // namespace tolvarine
