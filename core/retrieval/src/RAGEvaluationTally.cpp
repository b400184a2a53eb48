/*
 * Accumulates retrieval results case by case and turns the sums into a report. `add` updates the
 * running counters once per case; `report` only reads them, so it can be called at any point and
 * again after further cases.
 */
#include "retrieval/RAGEvaluationTally.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

void RAGEvaluationTally::add(const RAGEvalCase& evalCase, const std::vector<ContextEvidence>& evidence,
                             double budgetUtilization, std::int64_t usedTokens, std::int64_t configuredBudget) {
    // Evidence past the cutoff counts neither as hit, noise nor channel use.
    const std::size_t count = std::min(evidence.size(), rankCutoff);
    std::size_t firstHit = 0;  // 1-based; 0 for none
    for (std::size_t index = 0; index < count; ++index) {
        const auto& item = evidence[index];
        const bool hit = item.sourceLocation && evalCase.relevantPaths.contains(item.sourceLocation->relativePath);
        if (hit && firstHit == 0) firstHit = index + 1;
        // Later relevant items are not noise, though only the first sets the rank. An item without
        // a source location is noise.
        if (!hit) ++m_noiseCount;
        for (const auto channel : item.retrievalChannels) ++m_channelHits[std::string(enumName(channel))];
    }
    ++m_caseCount;
    if (firstHit != 0) {
        ++m_recalledCount;
        // First hits at ranks 1 and 4 add 1 and 0.25; over two cases the mean is 0.625. A case
        // without a hit adds nothing but still counts in the divisor.
        m_reciprocalRankSum += 1.0 / static_cast<double>(firstHit);
    }
    m_itemCount += static_cast<std::int64_t>(count);
    m_utilizationSum += budgetUtilization;
    if (configuredBudget < usedTokens) ++m_overrunCount;
}

RAGEvaluationReport RAGEvaluationTally::report(bool indexComplete, std::vector<std::string> privacyViolations,
                                               Date createdAt) const {
    const auto cases = static_cast<double>(m_caseCount);
    RAGEvaluationReport report;
    report.caseCount = m_caseCount;
    report.recallAt10 = m_caseCount > 0 ? static_cast<double>(m_recalledCount) / cases : 0;
    report.meanReciprocalRank = m_caseCount > 0 ? m_reciprocalRankSum / cases : 0;
    // Divided by items, not cases, so cases with more evidence weigh more.
    report.top10NoiseRate = m_itemCount > 0 ? static_cast<double>(m_noiseCount) / static_cast<double>(m_itemCount) : 0;
    report.meanBudgetUtilization = m_caseCount > 0 ? m_utilizationSum / cases : 0;
    report.budgetOverrunCount = m_overrunCount;
    report.indexComplete = indexComplete;
    report.channelHits = m_channelHits;
    report.privacyViolations = std::move(privacyViolations);
    report.createdAt = createdAt;
    // Must come last, since the check reads the fields set above.
    report.passed = report.meetsThresholds();
    return report;
}

}  // namespace tolvarine
