/*
 * Maps a knowledge conflict to and from JSON. The namespace, subject and card IDs written by the
 * encoder are all required by the decoder, so a renamed key needs both functions changed.
 */
#include "evidence/KnowledgeConflict.hpp"

namespace tolvarine {

void to_json(Json& out, const KnowledgeConflict& conflict) {
    out = Json::object();
    out["namespaceID"] = conflict.namespaceID;
    out["subject"] = conflict.subject;
    out["cardIDs"] = json::encode(conflict.cardIDs);
}

void from_json(const Json& in, KnowledgeConflict& conflict) {
    conflict.namespaceID = json::required<std::string>(in, "namespaceID");
    conflict.subject = json::required<std::string>(in, "subject");
    conflict.cardIDs = json::required<std::vector<Uuid>>(in, "cardIDs");
}

}  // namespace tolvarine
