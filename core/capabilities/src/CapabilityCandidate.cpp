/*
 * Builds a candidate's list identity from its kind and path, and maps its fields to and from a
 * JSON object under the same six keys.
 */
#include "capabilities/CapabilityCandidate.hpp"

namespace tolvarine {

std::string CapabilityCandidate::id() const {
    // A skill at "/p/SKILL.md" gives "skill:/p/SKILL.md"; name, source and score play no part.
    return enumString(kind) + ":" + path;
}

void to_json(Json& out, const CapabilityCandidate& candidate) {
    // Discards whatever `out` held before.
    out = Json::object();
    out["name"] = candidate.name;
    out["summary"] = candidate.summary;
    out["kind"] = json::encode(candidate.kind);
    out["source"] = json::encode(candidate.source);
    out["path"] = candidate.path;
    out["relevanceScore"] = candidate.relevanceScore;
}

void from_json(const Json& in, CapabilityCandidate& candidate) {
    candidate.name = json::required<std::string>(in, "name");
    candidate.summary = json::required<std::string>(in, "summary");
    candidate.kind = json::required<CapabilityCandidateKind>(in, "kind");
    candidate.source = json::required<CapabilityCandidateSource>(in, "source");
    candidate.path = json::required<std::string>(in, "path");
    // Taken as read: the scan's minimum of 1 is not applied here.
    candidate.relevanceScore = json::required<std::int64_t>(in, "relevanceScore");
}

}  // namespace tolvarine
