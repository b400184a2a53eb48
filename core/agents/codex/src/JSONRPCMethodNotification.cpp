/*
 * Converts a notification to and from JSON by its method name alone; other members are ignored
 * when reading.
 */
#include "codex/JSONRPCMethodNotification.hpp"

namespace tolvarine {

void to_json(Json& out, const JSONRPCMethodNotification& notification) {
    out = Json::object();
    out["method"] = notification.method;
}

void from_json(const Json& in, JSONRPCMethodNotification& notification) {
    notification.method = json::required<std::string>(in, "method");
}

}  // namespace tolvarine
