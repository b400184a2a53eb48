// The figures of a retrieval evaluation, gathered case by case: hits and noise among the first ten
// results, reciprocal ranks, budget use and channel hits, turned into the report's metrics and verdict.
#pragma once

#include "context/ContextEvidence.hpp"
#include "foundation/Dates.hpp"
#include "retrieval/RAGEvalCase.hpp"
#include "retrieval/RAGEvaluationReport.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolvarine {

class RAGEvaluationTally {
public:
    /// Results looked at per case.
    static constexpr std::size_t rankCutoff = 10;

    /// Counts one case from its retrieval's final evidence (in rank order) and diagnostics. An item is a
    /// hit when its source location's path is one of the case's relevant paths; an item without a
    /// location never is. `usedTokens` above `configuredBudget` (as configured, even below 1) is an
    /// overrun.
    void add(const RAGEvalCase& evalCase, const std::vector<ContextEvidence>& evidence, double budgetUtilization,
             std::int64_t usedTokens, std::int64_t configuredBudget);

    /// The metrics of the cases added so far (every mean and rate 0 without cases or items), with the
    /// verdict of `RAGEvaluationReport::meetsThresholds`.
    RAGEvaluationReport report(bool indexComplete, std::vector<std::string> privacyViolations, Date createdAt) const;

private:
    std::int64_t m_caseCount = 0;
    std::int64_t m_recalledCount = 0;
    double m_reciprocalRankSum = 0;
    std::int64_t m_noiseCount = 0;
    std::int64_t m_itemCount = 0;
    double m_utilizationSum = 0;
    std::int64_t m_overrunCount = 0;
    std::map<std::string, std::int64_t> m_channelHits;
};

}  // namespace tolvarine
