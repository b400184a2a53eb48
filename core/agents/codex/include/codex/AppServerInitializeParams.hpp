// The params of the initialize request that opens every app-server session.
#pragma once

#include "codex/AppServerClientInfo.hpp"
#include "codex/AppServerInitializeCapabilities.hpp"
#include "foundation/Json.hpp"

namespace tolvarine {

struct AppServerInitializeParams {
    AppServerClientInfo clientInfo;
    AppServerInitializeCapabilities capabilities;

    /// What the workbench always sends: client "Tolvarine" / "Tolvarine" / "v0.37.8", every
    /// capability off and no notification opted out.
    static AppServerInitializeParams tolvarine();

    friend bool operator==(const AppServerInitializeParams&, const AppServerInitializeParams&) = default;
};

void to_json(Json& out, const AppServerInitializeParams& params);
/// Requires "clientInfo" and "capabilities".
void from_json(const Json& in, AppServerInitializeParams& params);

}  // namespace tolvarine
