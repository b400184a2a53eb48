/*
 * Converts a knowledge card export reference to and from a JSON object whose keys match the field
 * names. Both directions must change together, because every key written is read back as required.
 */
#include "evidence/KnowledgeCardExportReference.hpp"

namespace tolvarine {

void to_json(Json& out, const KnowledgeCardExportReference& reference) {
    out = Json::object();
    out["id"] = json::encode(reference.id);
    out["namespaceID"] = reference.namespaceID;
    out["kind"] = json::encode(reference.kind);
    out["bodyFingerprint"] = reference.bodyFingerprint;
    out["sourceReferenceIDs"] = json::encode(reference.sourceReferenceIDs);
    out["state"] = json::encode(reference.state);
    out["updatedAt"] = json::encode(reference.updatedAt);
}

// Fields are filled one after another, so if a read throws, those before it already hold the new
// values and the rest keep their old ones.
void from_json(const Json& in, KnowledgeCardExportReference& reference) {
    reference.id = json::required<Uuid>(in, "id");
    reference.namespaceID = json::required<std::string>(in, "namespaceID");
    reference.kind = json::required<KnowledgeCardKind>(in, "kind");
    reference.bodyFingerprint = json::required<std::string>(in, "bodyFingerprint");
    reference.sourceReferenceIDs = json::required<std::vector<Uuid>>(in, "sourceReferenceIDs");
    reference.state = json::required<KnowledgeCardState>(in, "state");
    reference.updatedAt = json::required<Date>(in, "updatedAt");
}

}  // namespace tolvarine
