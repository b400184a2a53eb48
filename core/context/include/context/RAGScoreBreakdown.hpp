// The six scores, each from 0 to 1, by which retrieval ranked a piece of evidence.
#pragma once

#include "foundation/Json.hpp"

namespace tolvarine {

struct RAGScoreBreakdown {
    double queryRelevance = 0;
    double channelConfidence = 0;
    double sourceTrust = 0;
    double freshness = 0;
    double structuralDistance = 0;
    double total = 0;

    /// Clamps each score on its own: negative and not-a-number values become 0, values above 1 become 1.
    static RAGScoreBreakdown make(double queryRelevance, double channelConfidence, double sourceTrust, double freshness,
                                  double structuralDistance, double total);

    /// A score clamped into 0...1 (NaN and -infinity give 0, +infinity gives 1).
    static double clampScore(double value);

    friend bool operator==(const RAGScoreBreakdown&, const RAGScoreBreakdown&) = default;
};

/// Writes the six scores; a non-finite score, which JSON cannot hold, is written clamped.
void to_json(Json& out, const RAGScoreBreakdown& scores);
/// Every key is required; stored scores are kept as they are (no clamp).
void from_json(const Json& in, RAGScoreBreakdown& scores);

}  // namespace tolvarine
