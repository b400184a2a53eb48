// The outcome of looking a credential up.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class SecretResolutionStatus { available, missing, notRequired };

TOLVARINE_ENUM_NAMES(SecretResolutionStatus, "available", "missing", "notRequired");

}  // namespace tolvarine
