/*
 * Bounds the text of a check run before it is kept and converts the summary to and from JSON, with
 * the link and both times optional.
 */
#include "review/CheckRunSummary.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

CheckRunSummary CheckRunSummary::normalized(CheckRunSummary summary) {
    // Redaction comes before the cut: a secret cut in half might no longer be recognised, and its
    // first part would stay in the name.
    summary.name = graphemePrefix(SecretRedactor().redact(summary.name).text, nameLimit);
    summary.state = graphemePrefix(summary.state, stateLimit);
    return summary;
}

void to_json(Json& out, const CheckRunSummary& summary) {
    out = Json::object();
    out["name"] = summary.name;
    out["state"] = summary.state;
    json::setOptional(out, "link", summary.link);
    json::setOptional(out, "startedAt", summary.startedAt);
    json::setOptional(out, "completedAt", summary.completedAt);
}

// Values are taken as stored; limits are applied only in `normalized`.
void from_json(const Json& in, CheckRunSummary& summary) {
    summary.name = json::required<std::string>(in, "name");
    summary.state = json::required<std::string>(in, "state");
    summary.link = json::optional<std::string>(in, "link");
    summary.startedAt = json::optional<Date>(in, "startedAt");
    summary.completedAt = json::optional<Date>(in, "completedAt");
}

}  // namespace tolvarine
