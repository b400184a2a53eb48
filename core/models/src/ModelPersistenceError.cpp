#include "models/ModelPersistenceError.hpp"

namespace tolvarine {

std::string_view persistenceMessage(RoleModelBindingPersistenceFailure failure) {
    switch (failure) {
        case RoleModelBindingPersistenceFailure::stateStoreUnavailable:
            return "The local state store is unavailable; the role model default was not changed.";
        case RoleModelBindingPersistenceFailure::bindingSaveFailed:
            return "The role model default could not be saved; the active routing view was not changed.";
    }
    return {};
}

std::string_view persistenceMessage(ProjectModelSettingsPersistenceFailure failure) {
    switch (failure) {
        case ProjectModelSettingsPersistenceFailure::stateStoreUnavailable:
            return "The local state store is unavailable; the encrypted conversation retention was not changed.";
        case ProjectModelSettingsPersistenceFailure::settingsSaveFailed:
            return "The encrypted conversation retention could not be saved; the active settings were not changed.";
    }
    return {};
}

std::string_view persistenceMessage(CustomModelRegistrationPersistenceFailure failure) {
    switch (failure) {
        case CustomModelRegistrationPersistenceFailure::stateStoreUnavailable:
            return "The local state store is unavailable; the custom model was not registered.";
        case CustomModelRegistrationPersistenceFailure::endpointSaveFailed:
            return "The custom model could not be saved; the registration was not applied.";
        case CustomModelRegistrationPersistenceFailure::credentialCleanupFailed:
            return "The custom model was not saved, and its new Keychain credential could not be removed. Remove "
                   "the orphan credential before retrying.";
    }
    return {};
}

std::string_view persistenceMessage(CustomModelRemovalPersistenceFailure failure) {
    switch (failure) {
        case CustomModelRemovalPersistenceFailure::stateStoreUnavailable:
            return "The local state store is unavailable; the custom model was not removed.";
        case CustomModelRemovalPersistenceFailure::endpointDeleteFailed:
            return "The custom model could not be removed from local storage; the active routing view was not "
                   "changed.";
        case CustomModelRemovalPersistenceFailure::credentialDeleteFailed:
            return "The custom model credential could not be removed. The local endpoint was restored and remains "
                   "active.";
        case CustomModelRemovalPersistenceFailure::endpointRestoreFailed:
            return "The custom model credential could not be removed, and the local endpoint could not be "
                   "restored. Repair the local model record and Keychain item before retrying.";
    }
    return {};
}

}  // namespace tolvarine
