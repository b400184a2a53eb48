/*
 * Builds a placeholder snapshot marked incomplete, with the given reason as its one degraded
 * reason. The fingerprint depends only on that reason, while the salt is random.
 */
#include "retrieval/RAGIndexSnapshot.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Uuid.hpp"

namespace tolvarine {

RAGIndexSnapshot RAGIndexSnapshot::empty(std::string_view reason, Date generatedAt) {
    RAGIndexSnapshot snapshot;
    snapshot.fingerprint = PromptPrivacy::fingerprint("empty:" + std::string(reason));
    snapshot.salt = Uuid::random().text();
    snapshot.status = RAGRetrievalStatus::incomplete;
    snapshot.generatedAt = generatedAt;
    snapshot.degradedReasons = {std::string(reason)};
    return snapshot;
}

}  // namespace tolvarine
