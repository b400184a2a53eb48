/*
 * Converts the record of an indexed document to and from a JSON object. The two functions must
 * agree on key names and types. Every field is required when reading, so a newly added one would
 * make records written earlier unreadable unless it is read as optional.
 */
#include "retrieval/RAGIndexedDocument.hpp"

namespace tolvarine {

void to_json(Json& out, const RAGIndexedDocument& document) {
    out = Json::object();
    out["relativePath"] = document.relativePath;
    out["language"] = json::encode(document.language);
    out["size"] = document.size;
    out["modifiedAt"] = json::encode(document.modifiedAt);
    out["contentFingerprint"] = json::encode(document.contentFingerprint);
    out["indexStatus"] = json::encode(document.indexStatus);
}

void from_json(const Json& in, RAGIndexedDocument& document) {
    document.relativePath = json::required<std::string>(in, "relativePath");
    document.language = json::required<RAGIndexLanguage>(in, "language");
    document.size = json::required<std::int64_t>(in, "size");
    document.modifiedAt = json::required<Date>(in, "modifiedAt");
    document.contentFingerprint = json::required<RAGDigest>(in, "contentFingerprint");
    document.indexStatus = json::required<RAGRetrievalStatus>(in, "indexStatus");
}

}  // namespace tolvarine
