// What kind of statement a knowledge card makes.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class KnowledgeCardKind { fact, decision, constraint, pattern, risk };

TOLVARINE_ENUM_NAMES(KnowledgeCardKind, "fact", "decision", "constraint", "pattern", "risk");

}  // namespace tolvarine
