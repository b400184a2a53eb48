/*
 * Converts a posting to and from a JSON object with four keys. Both directions must use the same
 * key names, and reading requires every key, so a new field needs a change in both.
 */
#include "retrieval/RAGIndexPosting.hpp"

namespace tolvarine {

void to_json(Json& out, const RAGIndexPosting& posting) {
    out = Json::object();
    out["termDigest"] = json::encode(posting.termDigest);
    out["chunkID"] = json::encode(posting.chunkID);
    out["frequency"] = posting.frequency;
    out["field"] = json::encode(posting.field);
}

void from_json(const Json& in, RAGIndexPosting& posting) {
    posting.termDigest = json::required<RAGDigest>(in, "termDigest");
    posting.chunkID = json::required<RAGDigest>(in, "chunkID");
    posting.frequency = json::required<std::int64_t>(in, "frequency");
    posting.field = json::required<RAGPostingField>(in, "field");
}

}  // namespace tolvarine
