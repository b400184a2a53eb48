// The outcome of one retrieval: the plan and snapshot it answered, every scored candidate, the reranked
// evidence and the diagnostics.
#pragma once

#include "context/ContextEvidence.hpp"
#include "context/RAGRetrievalDiagnostics.hpp"
#include "retrieval/RAGIndexSnapshot.hpp"
#include "retrieval/RAGQueryPlan.hpp"

#include <memory>
#include <vector>

namespace tolvarine {

/// No JSON form.
struct RAGRetrievalResult {
    /// The plan that was answered, unchanged.
    RAGQueryPlan plan;
    /// The snapshot it was answered from, shared rather than copied: a snapshot holds every posting of
    /// the project. Two results are equal only when they share the same snapshot.
    std::shared_ptr<const RAGIndexSnapshot> snapshot;
    /// Every candidate chunk that passed the file and chunk checks and redaction, in candidate order,
    /// each scored.
    std::vector<ContextEvidence> candidates;
    /// The reranker's selection from the candidates, in its order.
    std::vector<ContextEvidence> evidence;
    RAGRetrievalDiagnostics diagnostics;

    friend bool operator==(const RAGRetrievalResult&, const RAGRetrievalResult&) = default;
};

}  // namespace tolvarine
