// Whether a context manifest still describes what the model holds.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ContextManifestState { assembled, compacted };

TOLVARINE_ENUM_NAMES(ContextManifestState, "assembled", "compacted");

}  // namespace tolvarine
