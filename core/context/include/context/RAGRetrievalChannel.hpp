// The retrieval channels through which a piece of evidence was reached.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class RAGRetrievalChannel {
    fullText,
    symbolDefinition,
    symbolReference,
    importRelation,
    testMapping,
    gitDiffHunk,
    governance,
    approvedKnowledge,
    localMemory,
    historicalDecision,
    structuralExpansion,
};

TOLVARINE_ENUM_NAMES(RAGRetrievalChannel, "fullText", "symbolDefinition", "symbolReference", "importRelation",
                     "testMapping", "gitDiffHunk", "governance", "approvedKnowledge", "localMemory",
                     "historicalDecision", "structuralExpansion");

}  // namespace tolvarine
