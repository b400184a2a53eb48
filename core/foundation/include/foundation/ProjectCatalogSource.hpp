// Where a project of the catalog was found.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ProjectCatalogSource { tolvarine, codex, claudeCode };

TOLVARINE_ENUM_NAMES(ProjectCatalogSource, "tolvarine", "codex", "claudeCode");

}  // namespace tolvarine
