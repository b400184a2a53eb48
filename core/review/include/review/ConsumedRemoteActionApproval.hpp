// The proof that one remote-action approval was consumed, which the GitHub adapter checks before acting.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Uuid.hpp"

#include <string>

namespace tolvarine {

struct ConsumedRemoteActionApproval {
    Uuid approvalID{};
    std::string intentFingerprint;
    Date consumedAt{};

    friend bool operator==(const ConsumedRemoteActionApproval&, const ConsumedRemoteActionApproval&) = default;
};

}  // namespace tolvarine
