/*
 * Writes a capability row as a JSON object of three strings and reads it back; each of the three
 * keys is required, and the text is taken as stored.
 */
#include "traces/AdvancedCapabilityStatus.hpp"

namespace tolvarine {

void to_json(Json& out, const AdvancedCapabilityStatus& status) {
    out = Json::object();
    out["name"] = status.name;
    out["status"] = status.status;
    out["detail"] = status.detail;
}

void from_json(const Json& in, AdvancedCapabilityStatus& status) {
    status.name = json::required<std::string>(in, "name");
    status.status = json::required<std::string>(in, "status");
    status.detail = json::required<std::string>(in, "detail");
}

}  // namespace tolvarine
