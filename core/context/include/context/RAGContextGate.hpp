// Whether a model call may start on a task's context, from the retrieval status of its pack and the
// degraded-context approval the caller holds.
#pragma once

#include "context/DegradedContextApproval.hpp"
#include "context/RAGRetrievalStatus.hpp"
#include "foundation/TaskType.hpp"
#include "foundation/Uuid.hpp"

#include <optional>
#include <string>

namespace tolvarine {

struct RAGContextGate {
    RAGContextGate() = delete;

    /// A failed retrieval refuses every call; legacy and complete retrievals permit; an incomplete one
    /// permits tasks other than implementation and release, and those only with an approval that
    /// matches task, query, index, policy and (when given) the execution binding. Does not use up the
    /// approval. Never fails.
    static bool permitsModelInvocation(const Uuid& taskID, TaskType taskType, RAGRetrievalStatus retrievalStatus,
                                       const std::optional<std::string>& queryFingerprint,
                                       const std::optional<std::string>& indexFingerprint,
                                       const std::string& policyHash,
                                       const std::optional<std::string>& executionBindingFingerprint,
                                       const std::optional<DegradedContextApproval>& approval);
};

}  // namespace tolvarine
