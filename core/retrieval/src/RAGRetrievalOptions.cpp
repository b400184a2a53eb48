/*
 * Builds retrieval options with their numbers forced into range, so code that takes them from make
 * need not test for zero, negative or oversized values.
 */
#include "retrieval/RAGRetrievalOptions.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

RAGRetrievalOptions RAGRetrievalOptions::make(std::string projectRoot, std::optional<Uuid> taskID,
                                              std::int64_t tokenBudget, std::int64_t maximumCandidates,
                                              std::int64_t maximumFinalChunks, std::int64_t expansionLimit) {
    RAGRetrievalOptions options;
    options.projectRoot = std::move(projectRoot);
    options.taskID = taskID;
    // The budget has a lower limit only; zero and negative values become 1.
    options.tokenBudget = std::max<std::int64_t>(tokenBudget, 1);
    options.maximumCandidates = std::clamp<std::int64_t>(maximumCandidates, 1, maximumCandidatesLimit);
    options.maximumFinalChunks = std::clamp<std::int64_t>(maximumFinalChunks, 1, maximumFinalChunksLimit);
    // Here 0 is a valid choice, unlike the two counts above, which start at 1.
    options.expansionLimit = std::clamp<std::int64_t>(expansionLimit, 0, expansionLimitMaximum);
    return options;
}

}  // namespace tolvarine
