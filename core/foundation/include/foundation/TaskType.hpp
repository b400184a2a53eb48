// The kind of a task, decided by the task classifier from the prompt.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class TaskType { question, planning, implementation, review, release, documentation };

TOLVARINE_ENUM_NAMES(TaskType, "question", "planning", "implementation", "review", "release", "documentation");

}  // namespace tolvarine
