// Whether a run's token or cost figures came from the provider at all.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class MetricAvailability { providerReported, unavailable };

TOLVARINE_ENUM_NAMES(MetricAvailability, "providerReported", "unavailable");

}  // namespace tolvarine
