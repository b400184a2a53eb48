/*
 * Converts a capability feature to and from JSON under four keys that are all required on reading;
 * source goes through the conversion of its own type.
 */
#include "codex/CapabilityFeature.hpp"

namespace tolvarine {

void to_json(Json& out, const CapabilityFeature& feature) {
    out = Json::object();
    out["name"] = feature.name;
    out["maturity"] = feature.maturity;
    out["enabled"] = feature.enabled;
    out["source"] = json::encode(feature.source);
}

void from_json(const Json& in, CapabilityFeature& feature) {
    feature.name = json::required<std::string>(in, "name");
    feature.maturity = json::required<std::string>(in, "maturity");
    feature.enabled = json::required<bool>(in, "enabled");
    feature.source = json::required<CapabilitySource>(in, "source");
}

}  // namespace tolvarine
