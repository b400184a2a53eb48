// The known side effects of a tool; an absent flag means the effect is unknown.
#pragma once

#include "foundation/Json.hpp"

#include <optional>

namespace tolvarine {

struct ToolEffects {
    std::optional<bool> isReadOnly;
    std::optional<bool> usesOpenNetwork;
    std::optional<bool> isDestructive;

    /// True when at least one flag is unknown (a known false counts as known).
    bool hasUnknownSideEffects() const { return !isReadOnly || !usesOpenNetwork || !isDestructive; }

    friend bool operator==(const ToolEffects&, const ToolEffects&) = default;
};

/// Unknown flags are left out, so all-unknown effects are an empty object.
void to_json(Json& out, const ToolEffects& effects);
/// Every key may be missing or null (unknown).
void from_json(const Json& in, ToolEffects& effects);

}  // namespace tolvarine
