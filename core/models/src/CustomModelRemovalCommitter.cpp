#include "models/CustomModelRemovalCommitter.hpp"

#include <exception>

namespace tolvarine {

UserModelEndpoint CustomModelRemovalCommitter::commit(
    const UserModelEndpoint& endpoint, ModelRoutingStoring* store,
    const KeychainCredentialDeletion& deleteKeychainCredential) const {
    using Failure = CustomModelRemovalPersistenceFailure;
    if (store == nullptr) throw CustomModelRemovalPersistenceError(Failure::stateStoreUnavailable);
    try {
        store->deleteUserModelEndpoint(endpoint.id);
    } catch (const std::exception&) {
        throw CustomModelRemovalPersistenceError(Failure::endpointDeleteFailed);
    }
    // Only the item the workbench saved for this endpoint is deleted: a stored record may name any item
    // (another program's, or one another endpoint shares), and removing a model must not destroy it.
    const auto* keychain = endpoint.credentialReference.asKeychain();
    if (keychain == nullptr || endpoint.credentialReference != endpoint.workbenchKeychainCredential() ||
        keychainCredentialGone(deleteKeychainCredential, keychain->service, keychain->account)) {
        return endpoint;
    }
    try {
        store->saveUserModelEndpoint(endpoint);
    } catch (const std::exception&) {
        throw CustomModelRemovalPersistenceError(Failure::endpointRestoreFailed);
    }
    throw CustomModelRemovalPersistenceError(Failure::credentialDeleteFailed);
}

}  // namespace tolvarine
