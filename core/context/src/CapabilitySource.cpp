/*
 * Converts a capability source to and from JSON: label, collectedAt and trustTier must be present
 * on reading, while path and command may be absent.
 */
#include "context/CapabilitySource.hpp"

namespace tolvarine {

void to_json(Json& out, const CapabilitySource& source) {
    out = Json::object();
    out["label"] = source.label;
    json::setOptional(out, "path", source.path);
    json::setOptional(out, "command", source.command);
    out["collectedAt"] = json::encode(source.collectedAt);
    out["trustTier"] = json::encode(source.trustTier);
}

// The keys are read in turn straight into the target, so a read that fails midway leaves the
// earlier fields changed.
void from_json(const Json& in, CapabilitySource& source) {
    source.label = json::required<std::string>(in, "label");
    source.path = json::optional<std::string>(in, "path");
    source.command = json::optional<std::string>(in, "command");
    source.collectedAt = json::required<Date>(in, "collectedAt");
    source.trustTier = json::required<TrustTier>(in, "trustTier");
}

}  // namespace tolvarine
