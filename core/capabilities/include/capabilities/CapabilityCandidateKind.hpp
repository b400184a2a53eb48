// Whether an installed capability is a skill (a SKILL.md manifest) or a plugin (a plugin.json manifest).
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class CapabilityCandidateKind { skill, plugin };

TOLVARINE_ENUM_NAMES(CapabilityCandidateKind, "skill", "plugin");

}  // namespace tolvarine
