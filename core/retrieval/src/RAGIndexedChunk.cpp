/*
 * Converts an indexed chunk to and from a JSON object. Both directions share the same key names,
 * so a renamed key has to change in both or stored chunks no longer read back.
 */
#include "retrieval/RAGIndexedChunk.hpp"

namespace tolvarine {

void to_json(Json& out, const RAGIndexedChunk& chunk) {
    out = Json::object();
    out["id"] = json::encode(chunk.id);
    out["relativePath"] = chunk.relativePath;
    out["startLine"] = chunk.startLine;
    out["endLine"] = chunk.endLine;
    out["contentFingerprint"] = json::encode(chunk.contentFingerprint);
    // The symbol fields are the only two that may be absent, and they are read back through the
    // optional helper. Each other key is required when reading.
    json::setOptional(out, "symbolKind", chunk.symbolKind);
    json::setOptional(out, "symbolDigest", chunk.symbolDigest);
    out["isTest"] = chunk.isTest;
    out["isConfiguration"] = chunk.isConfiguration;
}

void from_json(const Json& in, RAGIndexedChunk& chunk) {
    chunk.id = json::required<RAGDigest>(in, "id");
    chunk.relativePath = json::required<std::string>(in, "relativePath");
    chunk.startLine = json::required<std::int64_t>(in, "startLine");
    chunk.endLine = json::required<std::int64_t>(in, "endLine");
    chunk.contentFingerprint = json::required<RAGDigest>(in, "contentFingerprint");
    chunk.symbolKind = json::optional<std::string>(in, "symbolKind");
    chunk.symbolDigest = json::optional<RAGDigest>(in, "symbolDigest");
    chunk.isTest = json::required<bool>(in, "isTest");
    chunk.isConfiguration = json::required<bool>(in, "isConfiguration");
}

}  // namespace tolvarine
