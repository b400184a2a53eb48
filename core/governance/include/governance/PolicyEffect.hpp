// The three verdicts of the policy engine, weakest first.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class PolicyEffect { allow, requireApproval, deny };

TOLVARINE_ENUM_NAMES(PolicyEffect, "allow", "requireApproval", "deny");

}  // namespace tolvarine
