// The result of one retrieval evaluation: quality figures over the first ten results of every case,
// budget use, channel hits, the privacy audit of the stored index and one pass or fail verdict.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolvarine {

struct RAGEvaluationReport {
    std::int64_t caseCount = 0;
    /// Share of cases with a relevant item among their first ten.
    double recallAt10 = 0;
    /// Mean over cases of 1 / rank of the first relevant item within the first ten, 0 without one.
    double meanReciprocalRank = 0;
    /// Share of items that are not relevant among all first-ten items of all cases.
    double top10NoiseRate = 0;
    double meanBudgetUtilization = 0;
    /// Cases whose retrieval used more tokens than the configured budget.
    std::int64_t budgetOverrunCount = 0;
    /// The rebuilt index had the complete status.
    bool indexComplete = false;
    /// Channel raw value -> occurrences in the channel lists of all first-ten items.
    std::map<std::string, std::int64_t> channelHits;
    /// The privacy audit's findings, in marker order.
    std::vector<std::string> privacyViolations;
    bool passed = false;
    Date createdAt{};

    static constexpr double minimumRecallAt10 = 0.9;
    static constexpr double minimumMeanReciprocalRank = 0.8;
    static constexpr double maximumTop10NoiseRate = 0.35;

    /// The verdict over the other fields: at least one case, recall and reciprocal rank at or above
    /// their minimums, noise at or below its maximum, no budget overrun, a complete index and no
    /// privacy finding. `passed` itself is not read.
    bool meetsThresholds() const;

    friend bool operator==(const RAGEvaluationReport&, const RAGEvaluationReport&) = default;
};

void to_json(Json& out, const RAGEvaluationReport& report);
/// All eleven keys are required; other keys are ignored.
void from_json(const Json& in, RAGEvaluationReport& report);

}  // namespace tolvarine
