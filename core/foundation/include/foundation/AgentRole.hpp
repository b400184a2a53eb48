// The roles that take part in a task; raw names appear in branch names, commit messages and paths.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class AgentRole { chief, router, planner, implementer, reviewer, docsChecker, releaseChecker, specialist };

TOLVARINE_ENUM_NAMES(AgentRole, "chief", "router", "planner", "implementer", "reviewer", "docsChecker",
                     "releaseChecker", "specialist");

}  // namespace tolvarine
