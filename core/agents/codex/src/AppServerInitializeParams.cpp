/*
 * Builds the client's introduction for the initialize request and converts it to and from JSON,
 * nesting the client info and the capabilities as objects.
 */
#include "codex/AppServerInitializeParams.hpp"

namespace tolvarine {

AppServerInitializeParams AppServerInitializeParams::tolvarine() {
    AppServerInitializeParams params;
    // Capabilities are not set here and keep the defaults of their type.
    params.clientInfo = AppServerClientInfo{.name = "Tolvarine", .title = "Tolvarine", .version = "v0.37.8"};
    return params;
}

void to_json(Json& out, const AppServerInitializeParams& params) {
    out = Json::object();
    out["clientInfo"] = json::encode(params.clientInfo);
    out["capabilities"] = json::encode(params.capabilities);
}

void from_json(const Json& in, AppServerInitializeParams& params) {
    params.clientInfo = json::required<AppServerClientInfo>(in, "clientInfo");
    params.capabilities = json::required<AppServerInitializeCapabilities>(in, "capabilities");
}

}  // namespace tolvarine
