// The catalog an installed capability was found in: the project's own, or an agent's home folder.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class CapabilityCandidateSource {
    /// A catalog inside the project.
    project,
    /// The Codex agent's home folder.
    codex,
    /// The Claude Code agent's home folder.
    claudeCode,
};

TOLVARINE_ENUM_NAMES(CapabilityCandidateSource, "project", "codex", "claudeCode");

}  // namespace tolvarine
