/*
 * Turns evidence into a reference that carries fingerprints, a shortened location and a selection
 * outcome, but not the excerpt. fromEvidence picks the raw location, fingerprints the source and
 * overrides the outcome for blocked content, then passes everything to make. There the location is
 * reduced, the reason code cut, the channels put in a fixed order and the token estimate clamped.
 * Reading from JSON bypasses make and keeps the values as stored.
 */
#include "context/ContextEvidenceReference.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

namespace {

// A location that never reveals an absolute path or climbs out of the project.
std::optional<std::string> safeLocation(const std::optional<std::string>& raw) {
    // An absent and an empty location both become absent; this also guarantees that front() below
    // has a character to read.
    if (!raw || raw->empty()) return std::nullopt;
    std::string path = *raw;
    // Backslashes are replaced first so that the checks below deal with a single separator.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.front() == '/') return lastPathComponent(path);
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        // Whole components are compared, so "src/../a.txt" is reduced to its last component while
        // "src/..a/b.txt" is kept. Without a further slash, substr takes the whole rest, which
        // means the final component is checked too before the loop ends.
        if (rest.substr(0, slash) == "..") return lastPathComponent(path);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return graphemePrefix(path, ContextEvidenceReference::maximumLocationCharacters);
}

std::vector<RAGRetrievalChannel> sortedChannels(std::vector<RAGRetrievalChannel> channels) {
    // Sorting by name rather than enum value makes the stored order independent of the declaration
    // order and of the order in which channels were found. It must come before unique, which drops
    // only neighbouring duplicates.
    std::sort(channels.begin(), channels.end(),
              [](RAGRetrievalChannel left, RAGRetrievalChannel right) { return enumName(left) < enumName(right); });
    channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    return channels;
}

}  // namespace

ContextEvidenceReference ContextEvidenceReference::make(
    Uuid id, TrustTier sourceType, std::optional<std::string> rawLocation, std::string sourceFingerprint,
    std::string contentFingerprint, Date updatedAt, ContextSelectionDisposition disposition,
    std::string_view reasonCode, std::vector<RAGRetrievalChannel> retrievalChannels, std::int64_t tokenEstimate) {
    ContextEvidenceReference reference;
    reference.id = id;
    reference.sourceType = sourceType;
    reference.relativeLocation = safeLocation(rawLocation);
    reference.sourceFingerprint = std::move(sourceFingerprint);
    reference.contentFingerprint = std::move(contentFingerprint);
    reference.updatedAt = updatedAt;
    reference.disposition = disposition;
    reference.reasonCode = graphemePrefix(reasonCode, maximumReasonCodeCharacters);
    reference.retrievalChannels = sortedChannels(std::move(retrievalChannels));
    // A negative estimate becomes 0, so -5 is stored as 0.
    reference.tokenEstimate = std::max<std::int64_t>(tokenEstimate, 0);
    return reference;
}

ContextEvidenceReference ContextEvidenceReference::fromEvidence(const ContextEvidence& evidence,
                                                                ContextSelectionDisposition disposition,
                                                                std::string_view reasonCode) {
    std::optional<std::string> rawLocation;
    // The indexed project-relative path is preferred. A source path is used only as a fallback,
    // and just its last component, so its folders do not reach the reference.
    if (evidence.sourceLocation) {
        rawLocation = evidence.sourceLocation->relativePath;
    } else if (evidence.source.path) {
        rawLocation = lastPathComponent(*evidence.source.path);
    }
    // Computed before rawLocation is moved into make, and from the location as it stands before
    // safeLocation reduces it. Two different relative paths therefore remain distinct inputs even
    // if both are later shown as the same file name.
    auto sourceFingerprint =
        PromptPrivacy::compositeFingerprint({evidence.source.label, rawLocation.value_or("unavailable")});
    // Blocked content overrides whatever the caller asked for: an item passed in as selected with
    // "ranked" leaves as excludedSensitive with "sensitive-content". It still yields a reference,
    // so the exclusion stays on record.
    if (evidence.redactionStatus == RedactionStatus::blocked) {
        disposition = ContextSelectionDisposition::excludedSensitive;
        reasonCode = "sensitive-content";
    }
    return make(evidence.id, evidence.source.trustTier, std::move(rawLocation), std::move(sourceFingerprint),
                evidence.effectiveContentFingerprint(), evidence.source.collectedAt, disposition, reasonCode,
                evidence.retrievalChannels, evidence.tokenEstimate);
}

void to_json(Json& out, const ContextEvidenceReference& reference) {
    out = Json::object();
    out["id"] = json::encode(reference.id);
    out["sourceType"] = json::encode(reference.sourceType);
    json::setOptional(out, "relativeLocation", reference.relativeLocation);
    out["sourceFingerprint"] = reference.sourceFingerprint;
    out["contentFingerprint"] = reference.contentFingerprint;
    out["updatedAt"] = json::encode(reference.updatedAt);
    out["disposition"] = json::encode(reference.disposition);
    out["reasonCode"] = reference.reasonCode;
    out["retrievalChannels"] = json::encode(reference.retrievalChannels);
    out["tokenEstimate"] = reference.tokenEstimate;
}

// Location, reason code, channel order and token estimate are taken as stored; the reductions in
// make are not applied again.
void from_json(const Json& in, ContextEvidenceReference& reference) {
    reference.id = json::required<Uuid>(in, "id");
    reference.sourceType = json::required<TrustTier>(in, "sourceType");
    reference.relativeLocation = json::optional<std::string>(in, "relativeLocation");
    reference.sourceFingerprint = json::required<std::string>(in, "sourceFingerprint");
    reference.contentFingerprint = json::required<std::string>(in, "contentFingerprint");
    reference.updatedAt = json::required<Date>(in, "updatedAt");
    reference.disposition = json::required<ContextSelectionDisposition>(in, "disposition");
    reference.reasonCode = json::required<std::string>(in, "reasonCode");
    reference.retrievalChannels = json::required<std::vector<RAGRetrievalChannel>>(in, "retrievalChannels");
    reference.tokenEstimate = json::required<std::int64_t>(in, "tokenEstimate");
}

}  // namespace tolvarine
