/*
 * Computes the fingerprint that identifies a remote action and converts intents to and from JSON.
 * The fingerprint is not written to the JSON but worked out anew on each call, so it follows the
 * current field values. `RemoteActionApproval::consume` compares it with the approved one and
 * throws when a covered field has changed in between.
 */
#include "review/RemoteActionIntent.hpp"

#include "review/RemoteActionFingerprint.hpp"

namespace tolvarine {

std::string RemoteActionIntent::fingerprint() const {
    // `id` and `createdAt` are left out, so two intents for the same action match even when made
    // at different times. Reordering or adding parts changes the value, and approvals made before
    // such a change would no longer match.
    return RemoteActionFingerprint::value(
        {enumName(kind), repository, headBranch, baseBranch, headSHA, payloadDigest, policyHash});
}

void to_json(Json& out, const RemoteActionIntent& intent) {
    out = Json::object();
    out["id"] = json::encode(intent.id);
    out["kind"] = json::encode(intent.kind);
    out["repository"] = intent.repository;
    out["headBranch"] = intent.headBranch;
    out["baseBranch"] = intent.baseBranch;
    out["headSHA"] = intent.headSHA;
    out["payloadDigest"] = intent.payloadDigest;
    out["policyHash"] = intent.policyHash;
    out["createdAt"] = json::encode(intent.createdAt);
}

void from_json(const Json& in, RemoteActionIntent& intent) {
    intent.id = json::required<Uuid>(in, "id");
    intent.kind = json::required<RemoteActionKind>(in, "kind");
    intent.repository = json::required<std::string>(in, "repository");
    intent.headBranch = json::required<std::string>(in, "headBranch");
    intent.baseBranch = json::required<std::string>(in, "baseBranch");
    intent.headSHA = json::required<std::string>(in, "headSHA");
    intent.payloadDigest = json::required<std::string>(in, "payloadDigest");
    intent.policyHash = json::required<std::string>(in, "policyHash");
    intent.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
