/*
 * Creates knowledge cards from approved text and turns them into evidence, export references and
 * JSON. Creation checks and redacts the input first, so the stored body and its fingerprint both
 * come from the redacted text. Evidence and export references reuse that fingerprint instead of
 * computing it again.
 */
#include "evidence/KnowledgeCard.hpp"

#include "context/PromptPrivacy.hpp"
#include "evidence/KnowledgePromotionError.hpp"
#include "foundation/Text.hpp"
#include "retrieval/RAGTokenEstimator.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

// Counts no further than one past the limit, so that an oversized body costs only the limit's walk.
bool exceedsCharacters(std::string_view text, std::size_t limit) {
    // A character takes at least one byte, so a text with no more bytes than the limit needs no
    // count.
    if (text.size() <= limit) return false;
    std::size_t count = 0;
    // Returning false ends the walk: with a limit of 3, the fourth character makes the count 4 and
    // stops it.
    forEachGrapheme(text, [&](std::string_view) { return ++count <= limit; });
    return count > limit;
}

// Subjects and titles come from the user or from evidence titles: they are stored and shown like the
// body, so they are redacted before they are cut, and a secret is never split where the patterns
// could no longer find it.
std::string redactedLine(std::string_view text, std::size_t limit, const SecretRedactor& redactor) {
    // The second trim removes white space that redaction may leave at the ends, so it does not use
    // up the limit.
    return graphemePrefix(trimmed(redactor.redact(trimmed(text)).text), limit);
}

}  // namespace

// Throws for a read-only namespace, an empty body or one that is too long, before anything is
// moved out of `arguments`. A subject or title that is too long is cut instead of refused.
KnowledgeCard KnowledgeCard::make(Arguments arguments, const SecretRedactor& redactor) {
    if (arguments.knowledgeNamespace.isReadOnly()) throw KnowledgePromotionError::readOnlyNamespace();
    const auto body = trimmed(arguments.approvedBody);
    if (body.empty()) throw KnowledgePromotionError::emptyBody();
    // The limit applies to the trimmed body as submitted, before redaction can change its length.
    if (exceedsCharacters(body, maximumBodyCharacters)) {
        throw KnowledgePromotionError::bodyTooLong(static_cast<std::int64_t>(maximumBodyCharacters));
    }
    auto redacted = redactor.redact(body).text;
    // Redaction may leave nothing but white space, which is refused like a body that was empty
    // from the start.
    if (trimmed(redacted).empty()) throw KnowledgePromotionError::emptyBody();

    auto sourceIDs = std::move(arguments.sourceReferenceIDs);
    // unique drops only neighbouring repeats, so the ids are sorted first: b, a, b becomes a, b.
    // The caller's order is lost.
    std::ranges::sort(sourceIDs);
    const auto repeats = std::ranges::unique(sourceIDs);
    sourceIDs.erase(repeats.begin(), repeats.end());

    KnowledgeCard card;
    card.id = arguments.id;
    card.knowledgeNamespace = std::move(arguments.knowledgeNamespace);
    card.kind = arguments.kind;
    card.subject = redactedLine(arguments.subject, maximumSubjectCharacters, redactor);
    card.title = redactedLine(arguments.title, maximumTitleCharacters, redactor);
    // Taken before the next line moves the redacted text into the card.
    card.bodyFingerprint = PromptPrivacy::fingerprint(redacted);
    card.body = std::move(redacted);
    card.sourceReferenceIDs = std::move(sourceIDs);
    card.state = arguments.state;
    card.createdAt = arguments.createdAt;
    card.updatedAt = arguments.updatedAt;
    return card;
}

// Gives nothing for a card that is not live. A live card awaiting review still yields evidence,
// but marked stale.
std::optional<ContextEvidence> KnowledgeCard::contextEvidence(Date collectedAt) const {
    if (!isLive(state)) return std::nullopt;
    ContextEvidence evidence;
    // The evidence carries the card's own id, so repeated calls for one card give the same id.
    evidence.id = id;
    evidence.title = "Approved knowledge: " + title;
    evidence.excerpt = body;
    evidence.source = CapabilitySource{"Tolvarine approved knowledge", std::nullopt, std::nullopt, collectedAt,
                                       TrustTier::approvedKnowledge};
    evidence.tokenEstimate = RAGTokenEstimator::estimate(body);
    evidence.stale = state == KnowledgeCardState::needsReview;
    evidence.redactionStatus = RedactionStatus::clean;
    evidence.contentFingerprint = bodyFingerprint;
    evidence.retrievalChannels = {RAGRetrievalChannel::approvedKnowledge};
    evidence.matchReasons = {"explicitly approved local knowledge card"};
    return evidence;
}

// Carries the body's fingerprint but leaves out the body, subject and title, so the card's text is
// not exported with it.
KnowledgeCardExportReference KnowledgeCard::exportReference() const {
    return KnowledgeCardExportReference{
        id, knowledgeNamespace.id(), kind, bodyFingerprint, sourceReferenceIDs, state, updatedAt};
}

// The keys must stay the same as those from_json reads, which asks for every one of them as
// required.
void to_json(Json& out, const KnowledgeCard& card) {
    out = Json::object();
    out["id"] = json::encode(card.id);
    out["namespace"] = json::encode(card.knowledgeNamespace);
    out["kind"] = json::encode(card.kind);
    out["subject"] = card.subject;
    out["title"] = card.title;
    out["body"] = card.body;
    out["bodyFingerprint"] = card.bodyFingerprint;
    out["sourceReferenceIDs"] = json::encode(card.sourceReferenceIDs);
    out["state"] = json::encode(card.state);
    out["createdAt"] = json::encode(card.createdAt);
    out["updatedAt"] = json::encode(card.updatedAt);
}

// Restores the stored values as they stand, without going through `make`: nothing is redacted, cut
// or sorted again, and the fingerprint is read, not recomputed from the body.
void from_json(const Json& in, KnowledgeCard& card) {
    card.id = json::required<Uuid>(in, "id");
    card.knowledgeNamespace = json::required<KnowledgeNamespace>(in, "namespace");
    card.kind = json::required<KnowledgeCardKind>(in, "kind");
    card.subject = json::required<std::string>(in, "subject");
    card.title = json::required<std::string>(in, "title");
    card.body = json::required<std::string>(in, "body");
    card.bodyFingerprint = json::required<std::string>(in, "bodyFingerprint");
    card.sourceReferenceIDs = json::required<std::vector<Uuid>>(in, "sourceReferenceIDs");
    card.state = json::required<KnowledgeCardState>(in, "state");
    card.createdAt = json::required<Date>(in, "createdAt");
    card.updatedAt = json::required<Date>(in, "updatedAt");
}

}  // namespace tolvarine
