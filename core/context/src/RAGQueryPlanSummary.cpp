/*
 * Moves a query plan summary to and from JSON as a fingerprint, counts and one flag, so the
 * counted terms, symbols and paths themselves do not appear.
 */
#include "context/RAGQueryPlanSummary.hpp"

namespace tolvarine {

void to_json(Json& out, const RAGQueryPlanSummary& summary) {
    out = Json::object();
    out["promptFingerprint"] = summary.promptFingerprint;
    out["termCount"] = summary.termCount;
    out["symbolCount"] = summary.symbolCount;
    out["pathCount"] = summary.pathCount;
    out["errorCount"] = summary.errorCount;
    out["testTargetCount"] = summary.testTargetCount;
    out["omittedCount"] = summary.omittedCount;
    out["usedLocalExpansion"] = summary.usedLocalExpansion;
}

// The keys are spelled out here and again in to_json, so a rename must be made in both or saved
// summaries no longer match. Counts are not range-checked or compared with each other here.
void from_json(const Json& in, RAGQueryPlanSummary& summary) {
    summary.promptFingerprint = json::required<std::string>(in, "promptFingerprint");
    summary.termCount = json::required<std::int64_t>(in, "termCount");
    summary.symbolCount = json::required<std::int64_t>(in, "symbolCount");
    summary.pathCount = json::required<std::int64_t>(in, "pathCount");
    summary.errorCount = json::required<std::int64_t>(in, "errorCount");
    summary.testTargetCount = json::required<std::int64_t>(in, "testTargetCount");
    summary.omittedCount = json::required<std::int64_t>(in, "omittedCount");
    summary.usedLocalExpansion = json::required<bool>(in, "usedLocalExpansion");
}

}  // namespace tolvarine
