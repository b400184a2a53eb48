// Removes a registered endpoint's row and then its keychain credential; when the credential stays, puts
// the row back so that the endpoint and its key still belong together.
#pragma once

#include "models/KeychainCredentialDeletion.hpp"
#include "models/ModelPersistenceError.hpp"
#include "models/ModelRoutingStoring.hpp"
#include "models/UserModelEndpoint.hpp"

namespace tolvarine {

class CustomModelRemovalCommitter {
public:
    /// Returns the removed endpoint. Throws CustomModelRemovalPersistenceError: `stateStoreUnavailable`
    /// without a store (nothing deleted); `endpointDeleteFailed` when the row could not be deleted (the
    /// credential untouched); `credentialDeleteFailed` when the keychain item may remain and the row was
    /// written again; `endpointRestoreFailed` when, moreover, the row could not be written again. Only the
    /// workbench's own item for the endpoint (`workbenchKeychainCredential`) is deleted; an environment
    /// variable, no credential or any other keychain item is never touched.
    UserModelEndpoint commit(
        const UserModelEndpoint& endpoint, ModelRoutingStoring* store,
        const KeychainCredentialDeletion& deleteKeychainCredential = desktopKeychainCredentialDeletion()) const;
};

}  // namespace tolvarine
