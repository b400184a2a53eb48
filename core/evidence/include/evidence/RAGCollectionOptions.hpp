// What the caller asks of one evidence collection: the token budget, the limits of each kind of
// evidence, which optional sources to add, where the project index is stored, a plan to use in place of
// the fresh one, and the approved knowledge to include.
#pragma once

#include "context/ContextEvidence.hpp"
#include "foundation/Uuid.hpp"
#include "retrieval/RAGQueryPlan.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

/// No JSON form: it lives for one collection. Fields left unset are 0, false, none or empty.
struct RAGCollectionOptions {
    /// Retrieval receives it raised to at least 1; the final ranking receives it as it is.
    std::int64_t tokenBudget = 0;
    /// The caller's limit of project-file evidence; the collection reads its fixed files whole.
    std::int64_t maxFileEvidence = 0;
    std::int64_t maxMemoryEvidence = 0;
    std::int64_t maxGovernanceEvidence = 0;
    std::int64_t maxHistoricalEvidence = 0;
    /// Add the item listing the agent's recent session logs after the memory items.
    bool includeSessionMetadata = false;
    /// Add the governance files of the shared, project and configured governance folders.
    bool includeWorkspaceGovernance = false;
    /// Add the agent's history summaries that match the task.
    bool includeConversationHistory = false;
    /// The database file of the project index; without one the index is built but not stored.
    std::optional<std::string> indexDatabasePath;
    /// The task the collection serves; handed to retrieval.
    std::optional<Uuid> taskID;
    /// Build the index from scratch instead of refreshing it.
    bool forceIndexRebuild = false;
    /// Used in place of the fresh plan only when made for the same prompt (equal prompt fingerprints).
    std::optional<RAGQueryPlan> queryPlanOverride;
    /// Added right after the retrieved chunks, in this order.
    std::vector<ContextEvidence> approvedKnowledgeEvidence;

    friend bool operator==(const RAGCollectionOptions&, const RAGCollectionOptions&) = default;
};

}  // namespace tolvarine
