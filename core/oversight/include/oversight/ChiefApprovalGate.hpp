// An approval that stands between a task and risky work.
#pragma once

#include "foundation/EnumNames.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <string>
#include <vector>

namespace tolvarine {

enum class ChiefApprovalGateState { notRequired, pending, approved, blocked };

TOLVARINE_ENUM_NAMES(ChiefApprovalGateState, "notRequired", "pending", "approved", "blocked");

struct ChiefApprovalGate {
    Uuid id;
    std::string title;
    ChiefApprovalGateState state = ChiefApprovalGateState::notRequired;
    std::string reason;
    std::vector<std::string> requiredEvidence;
    /// The operations the gate covers, as words.
    std::vector<std::string> scope;

    friend bool operator==(const ChiefApprovalGate&, const ChiefApprovalGate&) = default;
};

/// Every key is written and required.
void to_json(Json& out, const ChiefApprovalGate& gate);
void from_json(const Json& in, ChiefApprovalGate& gate);

}  // namespace tolvarine
