// The final selection of one retrieval: what fits the token budget, ordered by maximal marginal
// relevance and kept varied by caps per file and per channel, with a share reserved for the evidence the
// task type needs most and limits on governance and history evidence.
#pragma once

#include "context/ContextEvidence.hpp"
#include "foundation/TaskType.hpp"

#include <cstdint>
#include <vector>

namespace tolvarine {

struct RAGReranker {
    /// The weight of relevance against redundancy in the MMR ordering, 0 to 1. Used as held.
    double lambda = 0;

    /// The shares of one ranking, for the number of items it picks.
    struct Quota {
        /// Picks reserved for preferred evidence while any remains.
        std::int64_t minimumPreferred = 0;
        /// Items found through the governance channel, at most.
        std::int64_t maximumGovernance = 0;
        /// History items (local memory, historical decisions), at most.
        std::int64_t maximumHistory = 0;

        friend bool operator==(const Quota&, const Quota&) = default;
    };

    static constexpr std::int64_t maximumItemsLimit = 24;

    /// Clamps `lambda` to 0...1; not-a-number becomes 0.
    static RAGReranker make(double lambda);

    /// The selected evidence, each item unchanged, in selection order. Drops blocked items and items
    /// larger than the whole budget; takes at most `maximumItems` (clamped to 1...24) items, at most three
    /// per file, at most ceil(0.4 n) per first channel, within the token budget and the task type's
    /// quotas; then keeps expansion-only items (structural distance of 1 or more) within a quarter of the
    /// budget. Never fails. A score that is not a number ranks below every other score.
    std::vector<ContextEvidence> rank(const std::vector<ContextEvidence>& candidates, TaskType taskType,
                                      std::int64_t tokenBudget, std::int64_t maximumItems = maximumItemsLimit) const;

    /// For question, planning and documentation (ceil 0.25 d, floor 0.5 d, floor 0.2 d); for implementation
    /// and review (ceil 0.6 d, floor 0.25 d, floor 0.15 d); for release (ceil 0.7 d, d, floor 0.1 d); each
    /// product in double precision.
    static Quota quota(TaskType taskType, std::int64_t desired);

    /// Found through a diff hunk or a test mapping, or its path (lower-cased) lies under "sources/" or
    /// "tests/" or has the extension swift, js, ts, tsx, mjs or py. The preferred evidence of every task
    /// type but release.
    static bool isCodeTestOrDiff(const ContextEvidence& evidence);

    /// Found through a diff hunk, or its path (lower-cased) contains "release", "deploy", "config",
    /// "wrangler", "changelog" or "project-metadata", or lies under "scripts/". The preferred evidence of
    /// a release.
    static bool isReleaseEvidence(const ContextEvidence& evidence);

    /// Found through local memory or a historical decision.
    static bool isHistoryEvidence(const ContextEvidence& evidence);

    /// The path the three classifiers read: the source location's relative path, else the source's
    /// path, else the empty text.
    static std::string evidencePath(const ContextEvidence& evidence);

    friend bool operator==(const RAGReranker&, const RAGReranker&) = default;
};

}  // namespace tolvarine
