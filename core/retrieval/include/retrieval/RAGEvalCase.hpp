// One query of the retrieval evaluation with the project paths that count as relevant for it.
#pragma once

#include "foundation/TaskType.hpp"

#include <set>
#include <string>

namespace tolvarine {

struct RAGEvalCase {
    /// The case's name, unique within a corpus.
    std::string id;
    /// The prompt the planner receives.
    std::string query;
    /// Given to the planner and the reranker.
    TaskType taskType = TaskType::question;
    /// Project-relative paths of which any one among the first ten results is a hit.
    std::set<std::string> relevantPaths;

    friend bool operator==(const RAGEvalCase&, const RAGEvalCase&) = default;
};

}  // namespace tolvarine
