/*
 * Writes a structure edge as a JSON object of four keys and reads it back by the same keys, so a
 * key renamed in one function must be renamed in the other.
 */
#include "retrieval/RAGStructureEdge.hpp"

namespace tolvarine {

void to_json(Json& out, const RAGStructureEdge& edge) {
    out = Json::object();
    out["sourceChunkID"] = json::encode(edge.sourceChunkID);
    out["targetDigest"] = json::encode(edge.targetDigest);
    out["kind"] = edge.kind;
    out["distance"] = edge.distance;
}

void from_json(const Json& in, RAGStructureEdge& edge) {
    edge.sourceChunkID = json::required<RAGDigest>(in, "sourceChunkID");
    edge.targetDigest = json::required<RAGDigest>(in, "targetDigest");
    edge.kind = json::required<std::string>(in, "kind");
    edge.distance = json::required<std::int64_t>(in, "distance");
}

}  // namespace tolvarine
