// Whether a text was cleaned of secrets, or a path must not be read at all.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class RedactionStatus { clean, redacted, blocked };

TOLVARINE_ENUM_NAMES(RedactionStatus, "clean", "redacted", "blocked");

}  // namespace tolvarine
