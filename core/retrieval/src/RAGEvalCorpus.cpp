/*
 * Supplies a fixed set of evaluation queries, each with its task type and the paths that count as
 * a hit. The list is built once, on the first call, and returned by reference, so callers share
 * one unchanging copy.
 */
#include "retrieval/RAGEvalCorpus.hpp"

namespace tolvarine {

const std::vector<RAGEvalCase>& RAGEvalCorpus::fixedCases() {
    static const std::vector<RAGEvalCase> cases{
        {"symbol", "SymbolNeedle71AB", TaskType::question, {"Sources/Symbol.swift"}},
        {"chinese", "中文检索预算 chineseRecall71AB", TaskType::implementation, {"Sources/Chinese.swift"}},
        {"compiler-error", "CompileE1042", TaskType::implementation, {"Sources/Compile.swift"}},
        {"cross-file-import", "ImportNeedle71AB", TaskType::review, {"Sources/Import.swift"}},
        {"test-mapping", "testMappingNeedle71AB", TaskType::review, {"Tests/MappingTests.swift"}},
        {"historical-decision", "HistoricalDecision71AB", TaskType::planning, {"docs/version-history.md"}},
    };
    return cases;
}

}  // namespace tolvarine
