// The kind of coding work of one slice of a coding plan.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class CodingSliceKind {
    /// Interfaces, file ownership, dependencies and acceptance settled before implementation.
    contract,
    /// Changes to the slice's own source paths.
    implementation,
    /// Tests, smoke coverage and regression checks.
    tests,
    /// Governed documentation, metadata and change history.
    docs,
    /// Merging the other slices' output, local gates and closeout evidence.
    integration,
};

TOLVARINE_ENUM_NAMES(CodingSliceKind, "contract", "implementation", "tests", "docs", "integration");

}  // namespace tolvarine
