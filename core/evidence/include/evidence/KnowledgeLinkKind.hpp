// How one knowledge card relates to another.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class KnowledgeLinkKind { supports, contradicts, supersedes, derivedFrom };

TOLVARINE_ENUM_NAMES(KnowledgeLinkKind, "supports", "contradicts", "supersedes", "derivedFrom");

}  // namespace tolvarine
