// The capabilities the workbench announces in its initialize request.
#pragma once

#include "foundation/Json.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct AppServerInitializeCapabilities {
    bool experimentalApi = false;
    bool requestAttestation = false;
    bool mcpServerOpenaiFormElicitation = false;
    /// Written as [] when empty.
    std::vector<std::string> optOutNotificationMethods;

    friend bool operator==(const AppServerInitializeCapabilities&, const AppServerInitializeCapabilities&) = default;
};

void to_json(Json& out, const AppServerInitializeCapabilities& capabilities);
/// Requires all four keys.
void from_json(const Json& in, AppServerInitializeCapabilities& capabilities);

}  // namespace tolvarine
