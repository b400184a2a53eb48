/*
 * Describes where a piece of knowledge came from, in a normalized form that avoids absolute and
 * climbing paths. Evidence is turned into fields by fromEvidence and passed to make, which
 * normalizes the location and channels and settles the cross-project flag. Decoding from JSON does
 * not go through make, so it keeps the stored values as they are.
 */
#include "evidence/KnowledgeSourceReference.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <ranges>

namespace tolvarine {

namespace {

// Compares whole path components: a/../b climbs, while a..b/c does not.
bool climbs(std::string_view location) {
    for (const auto component : std::views::split(location, '/')) {
        if (std::string_view(component.begin(), component.end()) == "..") return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> KnowledgeSourceReference::normalizedLocation(const std::optional<std::string>& location) {
    if (!location || location->empty()) return std::nullopt;
    std::string slashed = *location;
    // Backslashes are turned first, so that ..\notes.md is recognized as climbing and
    // docs\guide.md becomes docs/guide.md.
    std::ranges::replace(slashed, '\\', '/');
    if (!slashed.starts_with('/') && !climbs(slashed)) return graphemePrefix(slashed, maximumLocationCharacters);
    // An absolute or climbing path keeps only its file name; a path that ends in the root or a climb
    // has none, and keeping "/" or ".." would be the very location this rule refuses.
    auto name = lastPathComponent(slashed);
    if (name.empty() || name == "/" || name == "." || name == "..") return std::nullopt;
    return name;
}

std::vector<RAGRetrievalChannel> KnowledgeSourceReference::normalizedChannels(
    std::vector<RAGRetrievalChannel> channels) {
    // The removal below drops only neighbouring repeats, so sorting must come first. Sorting by
    // name also keeps the order independent of the enum's numeric values.
    std::ranges::sort(channels, {}, [](RAGRetrievalChannel channel) { return enumName(channel); });
    const auto repeats = std::ranges::unique(channels);
    channels.erase(repeats.begin(), repeats.end());
    return channels;
}

// Turns a missing cross-project flag into false, so a reference built here always carries a
// definite value.
KnowledgeSourceReference KnowledgeSourceReference::make(KnowledgeSourceReference fields) {
    fields.relativeLocation = normalizedLocation(fields.relativeLocation);
    fields.explicitCrossProjectReference = fields.explicitCrossProjectReference.value_or(false);
    fields.retrievalChannels = normalizedChannels(std::move(fields.retrievalChannels));
    return fields;
}

KnowledgeSourceReference KnowledgeSourceReference::fromEvidence(const ContextEvidence& evidence,
                                                                const KnowledgeNamespace& knowledgeNamespace) {
    std::optional<std::string> location;
    // The relative path of a source location wins. Without one, a plain path gives up just its
    // last component, and with neither the location stays empty.
    if (evidence.sourceLocation) {
        location = evidence.sourceLocation->relativePath;
    } else if (evidence.source.path) {
        location = lastPathComponent(*evidence.source.path);
    }
    // The source fingerprint hashes the label with the location as it stands here, before make
    // normalizes it, and with a fixed word when there is none. Blocked or stale evidence still
    // yields a reference, but marked invalid, which keeps it out of a snapshot. The cross-project
    // flag starts as false, so evidence alone never grants that access.
    return make({.id = evidence.id,
                 .knowledgeNamespace = knowledgeNamespace,
                 .sourceType = evidence.source.trustTier,
                 .relativeLocation = location,
                 .sourceFingerprint =
                     PromptPrivacy::compositeFingerprint({evidence.source.label, location.value_or("unavailable")}),
                 .contentFingerprint = evidence.effectiveContentFingerprint(),
                 .updatedAt = evidence.source.collectedAt,
                 .isValid = evidence.redactionStatus != RedactionStatus::blocked && !evidence.stale,
                 .explicitCrossProjectReference = false,
                 .retrievalChannels = evidence.retrievalChannels});
}

void to_json(Json& out, const KnowledgeSourceReference& source) {
    out = Json::object();
    out["id"] = json::encode(source.id);
    out["namespace"] = json::encode(source.knowledgeNamespace);
    out["sourceType"] = json::encode(source.sourceType);
    json::setOptional(out, "relativeLocation", source.relativeLocation);
    out["sourceFingerprint"] = source.sourceFingerprint;
    out["contentFingerprint"] = source.contentFingerprint;
    out["updatedAt"] = json::encode(source.updatedAt);
    out["isValid"] = source.isValid;
    json::setOptional(out, "explicitCrossProjectReference", source.explicitCrossProjectReference);
    out["retrievalChannels"] = json::encode(source.retrievalChannels);
}

// The location and the cross-project flag may be absent; the other keys are required. An absent
// flag stays absent here, and readers such as the snapshot treat it as false.
void from_json(const Json& in, KnowledgeSourceReference& source) {
    source.id = json::required<Uuid>(in, "id");
    source.knowledgeNamespace = json::required<KnowledgeNamespace>(in, "namespace");
    source.sourceType = json::required<TrustTier>(in, "sourceType");
    source.relativeLocation = json::optional<std::string>(in, "relativeLocation");
    source.sourceFingerprint = json::required<std::string>(in, "sourceFingerprint");
    source.contentFingerprint = json::required<std::string>(in, "contentFingerprint");
    source.updatedAt = json::required<Date>(in, "updatedAt");
    source.isValid = json::required<bool>(in, "isValid");
    source.explicitCrossProjectReference = json::optional<bool>(in, "explicitCrossProjectReference");
    source.retrievalChannels = json::required<std::vector<RAGRetrievalChannel>>(in, "retrievalChannels");
}

}  // namespace tolvarine
