// One row of the capability board: a capability's name, a one-word status and a one-sentence detail.
#pragma once

#include "foundation/Json.hpp"

#include <string>

namespace tolvarine {

struct AdvancedCapabilityStatus {
    /// Also the row's identity, unique within one board.
    std::string name;
    std::string status;
    std::string detail;

    const std::string& id() const { return name; }

    friend bool operator==(const AdvancedCapabilityStatus&, const AdvancedCapabilityStatus&) = default;
};

/// All three keys are written and required as strings; other keys are ignored.
void to_json(Json& out, const AdvancedCapabilityStatus& status);
void from_json(const Json& in, AdvancedCapabilityStatus& status);

}  // namespace tolvarine
