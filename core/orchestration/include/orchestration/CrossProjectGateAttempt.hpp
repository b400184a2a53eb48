// One evaluation of all of a project's completion gates.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "orchestration/CrossProjectGateAttemptTrigger.hpp"
#include "orchestration/CrossProjectGateResult.hpp"

#include <vector>

namespace tolvarine {

struct CrossProjectGateAttempt {
    Uuid id;
    CrossProjectGateAttemptTrigger trigger = CrossProjectGateAttemptTrigger::initial;
    /// One result per evaluated gate, in gate order.
    std::vector<CrossProjectGateResult> results;
    Date createdAt;

    /// True when there is at least one result and every result passed.
    bool passed() const;

    friend bool operator==(const CrossProjectGateAttempt&, const CrossProjectGateAttempt&) = default;
};

void to_json(Json& out, const CrossProjectGateAttempt& attempt);
/// All four keys are required.
void from_json(const Json& in, CrossProjectGateAttempt& attempt);

}  // namespace tolvarine
