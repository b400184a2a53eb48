// The status word of a recorded run, a trace and its spans.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class TraceStatus { running, succeeded, failed, cancelled, needsAttention };

TOLVARINE_ENUM_NAMES(TraceStatus, "running", "succeeded", "failed", "cancelled", "needsAttention");

}  // namespace tolvarine
