// Whether the local catalog scan saw everything, or stopped when its visit budget ran out.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class LocalCapabilityScanStatus { complete, incomplete };

TOLVARINE_ENUM_NAMES(LocalCapabilityScanStatus, "complete", "incomplete");

}  // namespace tolvarine
