// The kinds of completion gate a roster project can be given: a required artifact or one of four preset
// project commands.
#pragma once

#include "foundation/EnumNames.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

enum class CrossProjectCompletionGateKind { requiredArtifact, swiftBuild, swiftTest, npmTest, docsGovernance };

TOLVARINE_ENUM_NAMES(CrossProjectCompletionGateKind, "requiredArtifact", "swiftBuild", "swiftTest", "npmTest",
                     "docsGovernance");

/// The kind's user-facing title ("npm Test" keeps its lower-case "npm").
std::string_view displayName(CrossProjectCompletionGateKind kind);

/// The preset's program name followed by its arguments; nothing for `requiredArtifact`. The program is
/// looked up on the search path when the gate runs.
std::optional<std::vector<std::string>> command(CrossProjectCompletionGateKind kind);

}  // namespace tolvarine
