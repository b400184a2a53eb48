// The counts-only summary of a retrieval query plan; its prompt fingerprint is the query fingerprint
// that manifests and degraded-context approvals are bound to.
#pragma once

#include "foundation/Json.hpp"

#include <cstdint>
#include <string>

namespace tolvarine {

struct RAGQueryPlanSummary {
    std::string promptFingerprint;
    /// Plain search terms plus Chinese character n-grams.
    std::int64_t termCount = 0;
    std::int64_t symbolCount = 0;
    std::int64_t pathCount = 0;
    std::int64_t errorCount = 0;
    std::int64_t testTargetCount = 0;
    std::int64_t omittedCount = 0;
    bool usedLocalExpansion = false;

    friend bool operator==(const RAGQueryPlanSummary&, const RAGQueryPlanSummary&) = default;
};

void to_json(Json& out, const RAGQueryPlanSummary& summary);
/// Every key is required.
void from_json(const Json& in, RAGQueryPlanSummary& summary);

}  // namespace tolvarine
