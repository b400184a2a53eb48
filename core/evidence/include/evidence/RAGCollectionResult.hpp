// What one evidence collection returns: the final evidence, the query plan it used, the index snapshot
// it built, refreshed or could not build, and the diagnostics of the whole collection.
#pragma once

#include "context/ContextEvidence.hpp"
#include "context/RAGRetrievalDiagnostics.hpp"
#include "retrieval/RAGIndexSnapshot.hpp"
#include "retrieval/RAGQueryPlan.hpp"

#include <memory>
#include <vector>

namespace tolvarine {

/// No JSON form: the caller turns it into a context pack.
struct RAGCollectionResult {
    /// In rank order: at most 24 items whose token estimates together fit the budget.
    std::vector<ContextEvidence> evidence;
    /// The override when it was used, else the fresh plan.
    RAGQueryPlan plan;
    /// Shared with the retrieval that answered from it rather than copied, since it holds every posting
    /// of the project; never null. Two results are equal only when they share the same snapshot.
    std::shared_ptr<const RAGIndexSnapshot> snapshot;
    RAGRetrievalDiagnostics diagnostics;

    friend bool operator==(const RAGCollectionResult&, const RAGCollectionResult&) = default;
};

}  // namespace tolvarine
