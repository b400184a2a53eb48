#include "models/CustomModelRegistrationCommitter.hpp"

#include <exception>

namespace tolvarine {

UserModelEndpoint CustomModelRegistrationCommitter::commit(
    const UserModelEndpoint& endpoint, ModelRoutingStoring* store, bool createdKeychainCredential,
    const KeychainCredentialDeletion& deleteKeychainCredential) const {
    using Failure = CustomModelRegistrationPersistenceFailure;
    if (store != nullptr) {
        try {
            store->saveUserModelEndpoint(endpoint);
            return endpoint;
        } catch (const std::exception&) {
            // Falls through to the clean-up: the endpoint row was not written.
        }
    }
    const auto* keychain = endpoint.credentialReference.asKeychain();
    if (createdKeychainCredential && keychain != nullptr &&
        !keychainCredentialGone(deleteKeychainCredential, keychain->service, keychain->account)) {
        throw CustomModelRegistrationPersistenceError(Failure::credentialCleanupFailed);
    }
    throw CustomModelRegistrationPersistenceError(store == nullptr ? Failure::stateStoreUnavailable
                                                                   : Failure::endpointSaveFailed);
}

}  // namespace tolvarine
