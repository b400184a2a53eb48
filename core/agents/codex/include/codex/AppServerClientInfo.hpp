// How the workbench names itself to the Codex app-server.
#pragma once

#include "foundation/Json.hpp"

#include <string>

namespace tolvarine {

struct AppServerClientInfo {
    std::string name;
    std::string title;
    std::string version;

    friend bool operator==(const AppServerClientInfo&, const AppServerClientInfo&) = default;
};

void to_json(Json& out, const AppServerClientInfo& info);
/// Requires all three keys.
void from_json(const Json& in, AppServerClientInfo& info);

}  // namespace tolvarine
