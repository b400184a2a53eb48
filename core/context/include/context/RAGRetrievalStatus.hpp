// The outcome of a retrieval run or of a whole index; the context gate decides from it.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class RAGRetrievalStatus { legacy, complete, incomplete, failed };

TOLVARINE_ENUM_NAMES(RAGRetrievalStatus, "legacy", "complete", "incomplete", "failed");

}  // namespace tolvarine
