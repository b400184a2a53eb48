// The searchable fields of a persistent external agent session.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ExternalSessionSearchField { name, project, thread, status, transcript };

TOLVARINE_ENUM_NAMES(ExternalSessionSearchField, "name", "project", "thread", "status", "transcript");

}  // namespace tolvarine
