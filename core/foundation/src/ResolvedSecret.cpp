/*
 * Shortens a secret to a preview that can be shown, and converts a resolved secret to and from
 * JSON with its reference, status and optional preview; the secret's value is not among the fields
 * written.
 */
#include "foundation/ResolvedSecret.hpp"

#include "foundation/Text.hpp"

namespace tolvarine {

std::string redactedPreview(std::string_view secretValue) {
    // Three characters from each end would show all of a value of six or fewer. A longer one such
    // as "abcdefghij" becomes "abc...hij".
    if (graphemeCount(secretValue) <= 6) return "[redacted]";
    return graphemePrefix(secretValue, 3) + "..." + graphemeSuffix(secretValue, 3);
}

void to_json(Json& out, const ResolvedSecret& secret) {
    out = Json::object();
    out["reference"] = json::encode(secret.reference);
    out["status"] = json::encode(secret.status);
    json::setOptional(out, "redactedPreview", secret.redactedPreview);
}

void from_json(const Json& in, ResolvedSecret& secret) {
    secret.reference = json::required<SecretReference>(in, "reference");
    secret.status = json::required<SecretResolutionStatus>(in, "status");
    secret.redactedPreview = json::optional<std::string>(in, "redactedPreview");
}

}  // namespace tolvarine
