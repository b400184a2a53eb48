// Which candidate decided a role's binding.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ModelBindingSource {
    /// The automatic choice decided, no candidate was given, or the role is deterministic.
    automatic,
    /// The role's saved default binding decided.
    roleDefault,
    /// An override set for the current task decided.
    taskOverride,
    /// An override set for one agent or session decided.
    agentOverride,
    /// The stand-in for a stored record that carries no binding.
    legacyDefault,
};

TOLVARINE_ENUM_NAMES(ModelBindingSource, "automatic", "roleDefault", "taskOverride", "agentOverride", "legacyDefault");

}  // namespace tolvarine
