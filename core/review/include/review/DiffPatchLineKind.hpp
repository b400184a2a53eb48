// What one line of a file's patch preview is: a header or note, or a context, added or removed line.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class DiffPatchLineKind { metadata, context, addition, removal };

TOLVARINE_ENUM_NAMES(DiffPatchLineKind, "metadata", "context", "addition", "removal");

}  // namespace tolvarine
