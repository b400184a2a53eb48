/*
 * Converts the initialize capabilities to and from JSON, using the same four keys both ways.
 */
#include "codex/AppServerInitializeCapabilities.hpp"

namespace tolvarine {

void to_json(Json& out, const AppServerInitializeCapabilities& capabilities) {
    out = Json::object();
    out["experimentalApi"] = capabilities.experimentalApi;
    out["requestAttestation"] = capabilities.requestAttestation;
    out["mcpServerOpenaiFormElicitation"] = capabilities.mcpServerOpenaiFormElicitation;
    // Written even when the list is empty, because the reader asks for all four keys.
    out["optOutNotificationMethods"] = json::encode(capabilities.optOutNotificationMethods);
}

void from_json(const Json& in, AppServerInitializeCapabilities& capabilities) {
    capabilities.experimentalApi = json::required<bool>(in, "experimentalApi");
    capabilities.requestAttestation = json::required<bool>(in, "requestAttestation");
    capabilities.mcpServerOpenaiFormElicitation = json::required<bool>(in, "mcpServerOpenaiFormElicitation");
    capabilities.optOutNotificationMethods = json::required<std::vector<std::string>>(in, "optOutNotificationMethods");
}

}  // namespace tolvarine
