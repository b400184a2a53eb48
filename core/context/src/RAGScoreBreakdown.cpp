/*
 * Holds six retrieval scores to the range 0 to 1 when they are built through make, and keeps the
 * numbers written to JSON finite. Decoding does no clamping of its own.
 */
#include "context/RAGScoreBreakdown.hpp"

#include <cmath>

namespace tolvarine {

namespace {

// Touches just non-finite values: positive infinity becomes 1, NaN and negative infinity 0, while
// 1.5 passes unchanged.
double finiteScore(double value) {
    return std::isfinite(value) ? value : RAGScoreBreakdown::clampScore(value);
}

}  // namespace

double RAGScoreBreakdown::clampScore(double value) {
    // Negated on purpose: comparisons with NaN are false, so a plain `value < 0` would let NaN
    // through to the return below.
    if (!(value >= 0)) return 0;  // negative or NaN
    return value > 1 ? 1 : value;
}

RAGScoreBreakdown RAGScoreBreakdown::make(double queryRelevance, double channelConfidence, double sourceTrust,
                                          double freshness, double structuralDistance, double total) {
    // `total` is clamped as given and not derived from the other five scores.
    return RAGScoreBreakdown{clampScore(queryRelevance), clampScore(channelConfidence),  clampScore(sourceTrust),
                             clampScore(freshness),      clampScore(structuralDistance), clampScore(total)};
}

void to_json(Json& out, const RAGScoreBreakdown& scores) {
    out = Json::object();
    out["queryRelevance"] = finiteScore(scores.queryRelevance);
    out["channelConfidence"] = finiteScore(scores.channelConfidence);
    out["sourceTrust"] = finiteScore(scores.sourceTrust);
    out["freshness"] = finiteScore(scores.freshness);
    out["structuralDistance"] = finiteScore(scores.structuralDistance);
    out["total"] = finiteScore(scores.total);
}

void from_json(const Json& in, RAGScoreBreakdown& scores) {
    scores.queryRelevance = json::required<double>(in, "queryRelevance");
    scores.channelConfidence = json::required<double>(in, "channelConfidence");
    scores.sourceTrust = json::required<double>(in, "sourceTrust");
    scores.freshness = json::required<double>(in, "freshness");
    scores.structuralDistance = json::required<double>(in, "structuralDistance");
    scores.total = json::required<double>(in, "total");
}

}  // namespace tolvarine
