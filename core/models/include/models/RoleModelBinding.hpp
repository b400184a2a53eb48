// The user's default model target for one agent role; no target means automatic routing.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <optional>
#include <string>

namespace tolvarine {

struct RoleModelBinding {
    Uuid id{};
    AgentRole role = AgentRole::chief;
    /// A built-in or custom target identifier; never empty nor padded when built with `make`.
    std::optional<std::string> targetID{};
    Date updatedAt{};

    /// Trims the target of white space and line breaks at both ends; blank text becomes no target.
    static RoleModelBinding make(Uuid id, AgentRole role, std::optional<std::string> targetID, Date updatedAt);

    bool isAutomatic() const { return !targetID.has_value(); }

    friend bool operator==(const RoleModelBinding&, const RoleModelBinding&) = default;
};

/// Leaves "targetID" out when there is no target.
void to_json(Json& out, const RoleModelBinding& binding);
/// "id", "role" and "updatedAt" are required; "targetID" may be absent or null. Values are taken as
/// stored, untrimmed.
void from_json(const Json& in, RoleModelBinding& binding);

}  // namespace tolvarine
