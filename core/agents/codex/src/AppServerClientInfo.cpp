/*
 * Converts the client's description to and from a JSON object; decoding requires all three strings
 * and assigns them in turn, so a late failure leaves earlier ones replaced.
 */
#include "codex/AppServerClientInfo.hpp"

namespace tolvarine {

void to_json(Json& out, const AppServerClientInfo& info) {
    out = Json::object();
    out["name"] = info.name;
    out["title"] = info.title;
    out["version"] = info.version;
}

void from_json(const Json& in, AppServerClientInfo& info) {
    info.name = json::required<std::string>(in, "name");
    info.title = json::required<std::string>(in, "title");
    info.version = json::required<std::string>(in, "version");
}

}  // namespace tolvarine
