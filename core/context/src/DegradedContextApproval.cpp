/*
 * Decides whether an approval covers one request: task, query, index and policy hash must all
 * match exactly.
 */
#include "context/DegradedContextApproval.hpp"

namespace tolvarine {

bool DegradedContextApproval::permits(const Uuid& otherTaskID, const std::string& otherQueryFingerprint,
                                      const std::string& otherIndexFingerprint, const std::string& otherPolicyHash,
                                      const std::optional<std::string>& otherExecutionBinding) const {
    if (otherTaskID != taskID || otherQueryFingerprint != queryFingerprint ||
        otherIndexFingerprint != indexFingerprint || otherPolicyHash != policyHash) {
        return false;
    }
    // The binding is compared only when the caller passes one; an empty optional leaves the
    // decision to the four checks above.
    return !otherExecutionBinding || *otherExecutionBinding == executionBindingFingerprint;
}

}  // namespace tolvarine
