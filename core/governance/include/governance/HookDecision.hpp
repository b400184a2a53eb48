// Whether a hook point may go ahead, and why.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "governance/HookAction.hpp"

#include <string>

namespace tolvarine {

struct HookDecision {
    Uuid id;
    HookAction action = HookAction::block;
    std::string reason;

    friend bool operator==(const HookDecision&, const HookDecision&) = default;
};

/// Every key is written and required.
void to_json(Json& out, const HookDecision& decision);
void from_json(const Json& in, HookDecision& decision);

}  // namespace tolvarine
