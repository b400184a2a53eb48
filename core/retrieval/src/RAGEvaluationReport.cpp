/*
 * Judges an evaluation report against its thresholds and converts it to and from JSON. The verdict
 * travels as the stored `passed` field: neither conversion recomputes it, so a loaded report keeps
 * the verdict it was saved with, even if the thresholds have changed since.
 */
#include "retrieval/RAGEvaluationReport.hpp"

namespace tolvarine {

bool RAGEvaluationReport::meetsThresholds() const {
    // A run without cases never passes. The three rate limits are inclusive, while a single budget
    // overrun or privacy violation fails the run whatever its rates. Budget utilization and
    // channel hits are reported but do not affect the verdict.
    return caseCount > 0 && recallAt10 >= minimumRecallAt10 && meanReciprocalRank >= minimumMeanReciprocalRank &&
           top10NoiseRate <= maximumTop10NoiseRate && budgetOverrunCount == 0 && indexComplete &&
           privacyViolations.empty();
}

void to_json(Json& out, const RAGEvaluationReport& report) {
    out = Json::object();
    out["caseCount"] = report.caseCount;
    out["recallAt10"] = report.recallAt10;
    out["meanReciprocalRank"] = report.meanReciprocalRank;
    out["top10NoiseRate"] = report.top10NoiseRate;
    out["meanBudgetUtilization"] = report.meanBudgetUtilization;
    out["budgetOverrunCount"] = report.budgetOverrunCount;
    out["indexComplete"] = report.indexComplete;
    out["channelHits"] = json::encode(report.channelHits);
    out["privacyViolations"] = json::encode(report.privacyViolations);
    out["passed"] = report.passed;
    out["createdAt"] = json::encode(report.createdAt);
}

void from_json(const Json& in, RAGEvaluationReport& report) {
    // Filled separately and moved over at the end, so an exception halfway leaves the caller's
    // report unchanged.
    RAGEvaluationReport read;
    read.caseCount = json::required<std::int64_t>(in, "caseCount");
    read.recallAt10 = json::required<double>(in, "recallAt10");
    read.meanReciprocalRank = json::required<double>(in, "meanReciprocalRank");
    read.top10NoiseRate = json::required<double>(in, "top10NoiseRate");
    read.meanBudgetUtilization = json::required<double>(in, "meanBudgetUtilization");
    read.budgetOverrunCount = json::required<std::int64_t>(in, "budgetOverrunCount");
    read.indexComplete = json::required<bool>(in, "indexComplete");
    read.channelHits = json::required<std::map<std::string, std::int64_t>>(in, "channelHits");
    read.privacyViolations = json::required<std::vector<std::string>>(in, "privacyViolations");
    read.passed = json::required<bool>(in, "passed");
    read.createdAt = json::required<Date>(in, "createdAt");
    report = std::move(read);
}

}  // namespace tolvarine
