// Whether calls of a tool run, need the user's approval, or are refused.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ToolApprovalMode { none, requireApproval, deny };

TOLVARINE_ENUM_NAMES(ToolApprovalMode, "none", "requireApproval", "deny");

}  // namespace tolvarine
