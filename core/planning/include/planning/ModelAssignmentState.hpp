// Whether a planned task's model assignment can be used. Selection yields only the first two.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ModelAssignmentState {
    /// A primary model was chosen.
    ready,
    /// No candidate qualified; the user must choose.
    needsInput,
    unavailable,
    stale,
};

TOLVARINE_ENUM_NAMES(ModelAssignmentState, "ready", "needsInput", "unavailable", "stale");

}  // namespace tolvarine
