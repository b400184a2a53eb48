// Whether a role's bound target may be used now.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ModelBindingState {
    /// The target may be used now.
    ready,
    /// The user must choose another target or supply something (an address, a credential).
    needsInput,
    /// No usable target exists for the role, or the chosen target is disabled.
    unavailable,
};

TOLVARINE_ENUM_NAMES(ModelBindingState, "ready", "needsInput", "unavailable");

}  // namespace tolvarine
