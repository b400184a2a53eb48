/*
 * Builds audit entries for remote actions and converts them to and from JSON. `make` is where the
 * outcome text is redacted and shortened; the JSON functions pass it on as it stands, so an entry
 * filled in without `make` is written with its raw text.
 */
#include "review/RemoteActionAudit.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

RemoteActionAudit RemoteActionAudit::make(const Uuid& id, const Uuid& taskID, RemoteActionKind kind,
                                          std::string intentFingerprint, std::string policyHash,
                                          std::string_view outcome, Date createdAt) {
    // The whole outcome is redacted before it is cut. The other way round, a secret lying across
    // `outcomeLimit` could lose its tail and no longer be recognised by the redactor.
    return RemoteActionAudit{id,
                             taskID,
                             kind,
                             std::move(intentFingerprint),
                             std::move(policyHash),
                             graphemePrefix(SecretRedactor().redact(outcome).text, outcomeLimit),
                             createdAt};
}

void to_json(Json& out, const RemoteActionAudit& audit) {
    out = Json::object();
    out["id"] = json::encode(audit.id);
    out["taskID"] = json::encode(audit.taskID);
    out["kind"] = json::encode(audit.kind);
    out["intentFingerprint"] = audit.intentFingerprint;
    out["policyHash"] = audit.policyHash;
    out["outcome"] = audit.outcome;
    out["createdAt"] = json::encode(audit.createdAt);
}

void from_json(const Json& in, RemoteActionAudit& audit) {
    audit.id = json::required<Uuid>(in, "id");
    audit.taskID = json::required<Uuid>(in, "taskID");
    audit.kind = json::required<RemoteActionKind>(in, "kind");
    audit.intentFingerprint = json::required<std::string>(in, "intentFingerprint");
    audit.policyHash = json::required<std::string>(in, "policyHash");
    // Taken as stored, with no second redaction or cut.
    audit.outcome = json::required<std::string>(in, "outcome");
    audit.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
