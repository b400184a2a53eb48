// The level of tool use a model route is given; compared for equality only.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ModelToolPolicy { none, readOnlyContext, localCommands, repoWrite, remoteApprovalGated };

TOLVARINE_ENUM_NAMES(ModelToolPolicy, "none", "readOnlyContext", "localCommands", "repoWrite", "remoteApprovalGated");

}  // namespace tolvarine
