// The six lenses a task's delivery is rated by, in the order every report lists them.
#pragma once

#include "foundation/EnumNames.hpp"

#include <string_view>

namespace tolvarine {

enum class DeliveryEvaluationDimension { tools, repair, alternatives, coherence, evidence, scope };

TOLVARINE_ENUM_NAMES(DeliveryEvaluationDimension, "tools", "repair", "alternatives", "coherence", "evidence", "scope");

/// The lens's display title ("Tools").
std::string_view title(DeliveryEvaluationDimension dimension);
/// One sentence saying what the lens asks of a delivery.
std::string_view objective(DeliveryEvaluationDimension dimension);

}  // namespace tolvarine
