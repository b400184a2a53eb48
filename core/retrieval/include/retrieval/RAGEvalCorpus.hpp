// The fixed retrieval evaluation corpus: six queries, each aimed at one file of a fixture project that
// holds the query's needle text.
#pragma once

#include "retrieval/RAGEvalCase.hpp"

#include <vector>

namespace tolvarine {

struct RAGEvalCorpus {
    RAGEvalCorpus() = delete;

    /// "symbol", "chinese", "compiler-error", "cross-file-import", "test-mapping" and
    /// "historical-decision", in this order, built once.
    static const std::vector<RAGEvalCase>& fixedCases();
};

}  // namespace tolvarine
