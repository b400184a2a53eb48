/*
 * Builds gate results with a redacted and shortened summary, and converts them to JSON and back.
 */
#include "orchestration/CrossProjectGateResult.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

// Redaction comes before the cut: the other way round, a secret split at the limit could leave a
// piece that is no longer recognised. Only the summary is treated; the command is stored as given.
CrossProjectGateResult CrossProjectGateResult::make(Uuid gateID, CrossProjectCompletionGateKind kind,
                                                    CrossProjectGateResultStatus status,
                                                    std::optional<std::string> command,
                                                    std::optional<std::int64_t> exitCode, std::string_view summary,
                                                    Date checkedAt) {
    auto redacted = SecretRedactor().redact(summary).text;
    return {gateID,   kind, status, std::move(command), exitCode, graphemePrefix(redacted, summaryCharacterLimit),
            checkedAt};
}

void to_json(Json& out, const CrossProjectGateResult& result) {
    out = Json::object();
    out["gateID"] = json::encode(result.gateID);
    out["kind"] = json::encode(result.kind);
    out["status"] = json::encode(result.status);
    // Both are unset for an artifact gate and for a command that a stop kept from starting.
    json::setOptional(out, "command", result.command);
    json::setOptional(out, "exitCode", result.exitCode);
    out["summary"] = result.summary;
    out["checkedAt"] = json::encode(result.checkedAt);
}

// The summary is taken as stored, since redaction and the length limit are applied in make and not
// here.
void from_json(const Json& in, CrossProjectGateResult& result) {
    result.gateID = json::required<Uuid>(in, "gateID");
    result.kind = json::required<CrossProjectCompletionGateKind>(in, "kind");
    result.status = json::required<CrossProjectGateResultStatus>(in, "status");
    result.command = json::optional<std::string>(in, "command");
    result.exitCode = json::optional<std::int64_t>(in, "exitCode");
    result.summary = json::required<std::string>(in, "summary");
    result.checkedAt = json::required<Date>(in, "checkedAt");
}

}  // namespace tolvarine
