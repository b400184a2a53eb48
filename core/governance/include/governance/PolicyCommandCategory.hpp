// What a guarded command does; only `destructive` carries a built-in meaning.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class PolicyCommandCategory { readOnly, build, test, write, gitMutation, remoteMutation, destructive, unknown };

TOLVARINE_ENUM_NAMES(PolicyCommandCategory, "readOnly", "build", "test", "write", "gitMutation", "remoteMutation",
                     "destructive", "unknown");

}  // namespace tolvarine
