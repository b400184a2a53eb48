// What one operation of a plan update does. Only an acceptance change means something of its own during
// approval; every other kind contributes its affected tasks.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class TaskUpdateOperationKind { add, split, merge, reorder, reassign, replace, changeAcceptance, selectStrategy };

TOLVARINE_ENUM_NAMES(TaskUpdateOperationKind, "add", "split", "merge", "reorder", "reassign", "replace",
                     "changeAcceptance", "selectStrategy");

}  // namespace tolvarine
