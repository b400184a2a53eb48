// Persists a newly registered endpoint; when that fails, removes the keychain credential the
// registration had just created, so no key is left that no endpoint names.
#pragma once

#include "models/KeychainCredentialDeletion.hpp"
#include "models/ModelPersistenceError.hpp"
#include "models/ModelRoutingStoring.hpp"
#include "models/UserModelEndpoint.hpp"

namespace tolvarine {

class CustomModelRegistrationCommitter {
public:
    /// Returns the endpoint unchanged once its row is written. Otherwise, when `createdKeychainCredential`
    /// is true and the endpoint names a keychain item, deletes that item (an environment variable, no
    /// credential, or an item the caller did not just create is never touched), then throws
    /// CustomModelRegistrationPersistenceError: `credentialCleanupFailed` when the item may remain,
    /// else `stateStoreUnavailable` without a store and `endpointSaveFailed` when the write threw.
    UserModelEndpoint commit(
        const UserModelEndpoint& endpoint, ModelRoutingStoring* store, bool createdKeychainCredential,
        const KeychainCredentialDeletion& deleteKeychainCredential = desktopKeychainCredentialDeletion()) const;
};

}  // namespace tolvarine
