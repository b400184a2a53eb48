/*
 * Stores a piece of evidence as JSON without its excerpt, keeping a fingerprint of the content in
 * its place. Reading is lenient: apart from title and source, absent keys get a default or stay
 * empty.
 */
#include "context/ContextEvidence.hpp"

#include "context/PromptPrivacy.hpp"

namespace tolvarine {

std::string ContextEvidence::effectiveContentFingerprint() const {
    // A fingerprint that is already set wins, even if the excerpt has since changed; otherwise it
    // is computed from the current excerpt on each call.
    return contentFingerprint ? *contentFingerprint : PromptPrivacy::fingerprint(excerpt);
}

void to_json(Json& out, const ContextEvidence& evidence) {
    out = Json::object();
    out["id"] = json::encode(evidence.id);
    out["title"] = evidence.title;
    out["source"] = json::encode(evidence.source);
    out["tokenEstimate"] = evidence.tokenEstimate;
    out["stale"] = evidence.stale;
    out["redactionStatus"] = json::encode(evidence.redactionStatus);
    json::setOptional(out, "sourceLocation", evidence.sourceLocation);
    // The excerpt is not written, so the fingerprint has to be settled now: after reloading there
    // is no text left to compute it from. Once read back it counts as set, and saving again writes
    // the same value.
    out["contentFingerprint"] = evidence.effectiveContentFingerprint();
    out["retrievalChannels"] = json::encode(evidence.retrievalChannels);
    json::setOptional(out, "scoreBreakdown", evidence.scoreBreakdown);
    json::setOptional(out, "structuralDistance", evidence.structuralDistance);
    out["matchReasons"] = json::encode(evidence.matchReasons);
}

void from_json(const Json& in, ContextEvidence& evidence) {
    json::requireObject(in);
    auto id = json::optional<Uuid>(in, "id");
    // A record without an id gets a new random one on each read, so two reads of it do not compare
    // as the same item.
    evidence.id = id ? *id : Uuid::random();
    evidence.title = json::required<std::string>(in, "title");
    // An excerpt is accepted when a record has one, though to_json writes none.
    evidence.excerpt = json::valueOr<std::string>(in, "excerpt", "");
    evidence.source = json::required<CapabilitySource>(in, "source");
    evidence.tokenEstimate = json::valueOr<std::int64_t>(in, "tokenEstimate", 0);
    evidence.stale = json::valueOr<bool>(in, "stale", false);
    evidence.redactionStatus = json::valueOr<RedactionStatus>(in, "redactionStatus", RedactionStatus::clean);
    evidence.sourceLocation = json::optional<RAGSourceLocation>(in, "sourceLocation");
    evidence.contentFingerprint = json::optional<std::string>(in, "contentFingerprint");
    evidence.retrievalChannels = json::valueOr<std::vector<RAGRetrievalChannel>>(in, "retrievalChannels", {});
    evidence.scoreBreakdown = json::optional<RAGScoreBreakdown>(in, "scoreBreakdown");
    evidence.structuralDistance = json::optional<std::int64_t>(in, "structuralDistance");
    evidence.matchReasons = json::valueOr<std::vector<std::string>>(in, "matchReasons", {});
}

}  // namespace tolvarine
