// Where and how a retrieval evaluation runs: the fixture project, the store file the index is built
// into, and the token budget of each retrieval.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvarine {

struct RAGEvaluationConfiguration {
    /// The fixture project's folder.
    std::string projectRoot;
    /// The state store file the index build writes and the privacy audit reads; none keeps the index in
    /// memory only.
    std::optional<std::string> databasePath;
    /// Token budget of each retrieval, as configured (a retrieval runs with at least 1).
    std::int64_t tokenBudget = 0;

    friend bool operator==(const RAGEvaluationConfiguration&, const RAGEvaluationConfiguration&) = default;
};

}  // namespace tolvarine
