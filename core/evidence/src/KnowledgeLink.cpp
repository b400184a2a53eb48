/*
 * Maps a link between two cards to and from JSON. The source and target IDs are kept under
 * separate keys, which preserves the link's direction, and the decoder requires every key that the
 * encoder writes.
 */
#include "evidence/KnowledgeLink.hpp"

namespace tolvarine {

void to_json(Json& out, const KnowledgeLink& link) {
    out = Json::object();
    out["id"] = json::encode(link.id);
    out["sourceCardID"] = json::encode(link.sourceCardID);
    out["targetCardID"] = json::encode(link.targetCardID);
    out["kind"] = json::encode(link.kind);
    out["createdAt"] = json::encode(link.createdAt);
}

void from_json(const Json& in, KnowledgeLink& link) {
    link.id = json::required<Uuid>(in, "id");
    link.sourceCardID = json::required<Uuid>(in, "sourceCardID");
    link.targetCardID = json::required<Uuid>(in, "targetCardID");
    link.kind = json::required<KnowledgeLinkKind>(in, "kind");
    link.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
