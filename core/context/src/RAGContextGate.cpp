/*
 * Decides from the retrieval status whether a model may be invoked; an incomplete retrieval blocks
 * implementation and release tasks unless a degraded-context approval matches the request.
 */
#include "context/RAGContextGate.hpp"

namespace tolvarine {

bool RAGContextGate::permitsModelInvocation(const Uuid& taskID, TaskType taskType, RAGRetrievalStatus retrievalStatus,
                                            const std::optional<std::string>& queryFingerprint,
                                            const std::optional<std::string>& indexFingerprint,
                                            const std::string& policyHash,
                                            const std::optional<std::string>& executionBindingFingerprint,
                                            const std::optional<DegradedContextApproval>& approval) {
    switch (retrievalStatus) {
        case RAGRetrievalStatus::failed:
            return false;
        case RAGRetrievalStatus::legacy:
        case RAGRetrievalStatus::complete:
            return true;
        case RAGRetrievalStatus::incomplete:
            // Leaves the switch for the checks below. There is no default case, so a status added
            // later would also fall through to them unless it gets its own case.
            break;
    }
    if (taskType != TaskType::implementation && taskType != TaskType::release) return true;
    // permits takes plain strings, so both optionals must hold a value before they are
    // dereferenced.
    if (!queryFingerprint || !indexFingerprint) return false;
    if (!approval) return false;
    return approval->permits(taskID, *queryFingerprint, *indexFingerprint, policyHash, executionBindingFingerprint);
}

}  // namespace tolvarine
