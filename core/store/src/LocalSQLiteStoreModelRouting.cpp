// The store's operations on the model-routing tables: registered endpoints, role defaults, the
// project's conversation retention limits and the sealed histories they bound.
#include "store/LocalSQLiteStore.hpp"

#include "StoreSchema.hpp"
#include "TypedDocuments.hpp"

#include "models/EncryptedConversationRecord.hpp"
#include "models/ProjectModelSettings.hpp"
#include "models/RoleModelBinding.hpp"
#include "models/UserModelEndpoint.hpp"

namespace tolvarine {

namespace tables = store_detail::tables;

void LocalSQLiteStore::saveUserModelEndpoint(const UserModelEndpoint& endpoint) {
    saveDocument(tables::userModelEndpoints, endpoint.id, endpoint);
}

// Removes the endpoint's row only; role bindings are left as they are.
void LocalSQLiteStore::deleteUserModelEndpoint(const Uuid& endpointID) {
    auto guard = lock();
    asOneWrite([&] { deleteRow(tables::userModelEndpoints, endpointID.text()); });
}

std::vector<UserModelEndpoint> LocalSQLiteStore::fetchUserModelEndpoints() {
    return fetchDocuments<UserModelEndpoint>(tables::userModelEndpoints);
}

// Keeps one binding per role. If row A binds a role and B is saved for that same role, A is
// deleted and B written in one transaction, so the role is not left without a binding between the
// two steps. Bindings of other roles stay.
void LocalSQLiteStore::saveRoleModelBinding(const RoleModelBinding& binding) {
    auto guard = lock();
    inTransaction([&] {
        const auto ownRow = binding.id.text();
        // Rows are told apart by their key, so that a row whose document names another id cannot
        // survive as a second binding of the role.
        for (const auto& [rowID, payload] : readRowsForScrub(tables::roleModelBindings)) {
            // The key is compared first, so the binding's own row is not decoded: a damaged
            // document there does not hinder its replacement.
            if (rowID != ownRow && decodePayload<RoleModelBinding>(payload).role == binding.role) {
                deleteRow(tables::roleModelBindings, rowID);
            }
        }
        upsert(tables::roleModelBindings, ownRow, json::encode(binding));
    });
}

std::vector<RoleModelBinding> LocalSQLiteStore::fetchRoleModelBindings() {
    return fetchDocuments<RoleModelBinding>(tables::roleModelBindings);
}

// Keeps a single settings row: saving under a new id replaces whatever was stored under another.
void LocalSQLiteStore::saveProjectModelSettings(const ProjectModelSettings& settings) {
    auto guard = lock();
    inTransaction([&] {
        const auto ownRow = settings.id.text();
        for (const auto& [rowID, payload] : readRowsForScrub(tables::projectModelSettings)) {
            // Decided by the key alone, without decoding, so rows with unreadable documents go
            // too.
            if (rowID != ownRow) deleteRow(tables::projectModelSettings, rowID);
        }
        upsert(tables::projectModelSettings, ownRow, json::encode(settings));
    });
}

// Empty until settings are first saved; after a save it holds one entry.
std::vector<ProjectModelSettings> LocalSQLiteStore::fetchProjectModelSettings() {
    return fetchDocuments<ProjectModelSettings>(tables::projectModelSettings);
}

// Keyed by the session id, the same key deleteEncryptedConversation uses, so a session has one
// record. The retention limits in the project settings are not consulted here.
void LocalSQLiteStore::saveEncryptedConversation(const EncryptedConversationRecord& record) {
    saveDocument(tables::encryptedModelConversations, record.sessionID, record);
}

std::vector<EncryptedConversationRecord> LocalSQLiteStore::fetchEncryptedConversations() {
    return fetchDocuments<EncryptedConversationRecord>(tables::encryptedModelConversations);
}

void LocalSQLiteStore::deleteEncryptedConversation(const Uuid& sessionID) {
    auto guard = lock();
    asOneWrite([&] { deleteRow(tables::encryptedModelConversations, sessionID.text()); });
}

}  // namespace tolvarine
