// The store's operations on persistent external agent sessions and supervisor snapshots, and the one
// transaction that forgets a session.
#include "store/LocalSQLiteStore.hpp"

#include "StoreSchema.hpp"
#include "TypedDocuments.hpp"

#include "sessions/ExternalAgentSession.hpp"
#include "sessions/SupervisorSnapshot.hpp"

namespace tolvarine {

namespace tables = store_detail::tables;

void LocalSQLiteStore::saveExternalAgentSession(const ExternalAgentSession& session) {
    saveDocument(tables::externalAgentSessions, session.id, session.structuralPersistenceCopy());
}
std::vector<ExternalAgentSession> LocalSQLiteStore::fetchExternalAgentSessions() {
    return fetchDocuments<ExternalAgentSession>(tables::externalAgentSessions);
}

void LocalSQLiteStore::saveSupervisorSnapshot(const SupervisorSnapshot& snapshot) {
    saveDocument(tables::supervisorSnapshots, snapshot.id, snapshot);
}
std::vector<SupervisorSnapshot> LocalSQLiteStore::fetchSupervisorSnapshots() {
    return fetchDocuments<SupervisorSnapshot>(tables::supervisorSnapshots);
}

void LocalSQLiteStore::commitExternalAgentRemoval(const Uuid& sessionID, const SupervisorSnapshot& supervisorSnapshot) {
    auto guard = lock();
    inTransaction([&] {
        deleteRow(tables::externalAgentSessions, sessionID.text());
        // The compatible-API history is keyed by its session's id.
        deleteRow(tables::encryptedModelConversations, sessionID.text());
        upsert(tables::supervisorSnapshots, supervisorSnapshot.id.text(), json::encode(supervisorSnapshot));
    });
}

}  // namespace tolvarine
