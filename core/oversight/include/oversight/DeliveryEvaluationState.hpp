// Where one lens of a delivery evaluation stands.
#pragma once

#include "foundation/EnumNames.hpp"

#include <string_view>

namespace tolvarine {

enum class DeliveryEvaluationState { notObserved, developing, ready, needsAttention };

TOLVARINE_ENUM_NAMES(DeliveryEvaluationState, "notObserved", "developing", "ready", "needsAttention");

/// The display text ("not observed", "needs attention").
std::string_view label(DeliveryEvaluationState state);

}  // namespace tolvarine
