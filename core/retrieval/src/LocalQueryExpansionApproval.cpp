/*
 * Ties an approval to one exact request: task, prompt fingerprint, endpoint, model and policy hash
 * must all match, so changing any one voids it.
 */
#include "retrieval/LocalQueryExpansionApproval.hpp"

namespace tolvarine {

bool LocalQueryExpansionApproval::isValid(const Uuid& forTaskID, const RAGQueryPlan& plan, std::string_view forEndpoint,
                                          std::string_view forModel, std::string_view forPolicyHash) const {
    return taskID == forTaskID && promptFingerprint == plan.promptFingerprint && endpoint == forEndpoint &&
           model == forModel && policyHash == forPolicyHash;
}

}  // namespace tolvarine
