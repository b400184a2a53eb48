// The failures of the committers that persist the user's model choices: one error type per committer,
// each case with one fixed message that says what state was left behind.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvarine {

enum class RoleModelBindingPersistenceFailure { stateStoreUnavailable, bindingSaveFailed };
enum class ProjectModelSettingsPersistenceFailure { stateStoreUnavailable, settingsSaveFailed };
enum class CustomModelRegistrationPersistenceFailure {
    stateStoreUnavailable,
    endpointSaveFailed,
    credentialCleanupFailed
};
enum class CustomModelRemovalPersistenceFailure {
    stateStoreUnavailable,
    endpointDeleteFailed,
    credentialDeleteFailed,
    endpointRestoreFailed
};

std::string_view persistenceMessage(RoleModelBindingPersistenceFailure failure);
std::string_view persistenceMessage(ProjectModelSettingsPersistenceFailure failure);
std::string_view persistenceMessage(CustomModelRegistrationPersistenceFailure failure);
std::string_view persistenceMessage(CustomModelRemovalPersistenceFailure failure);

/// `what()` is the case's message, the whole user-facing text; the underlying store or keychain error is
/// deliberately not carried, so no database detail or credential text reaches the status line.
template <typename Failure>
class ModelPersistenceError : public std::runtime_error {
public:
    explicit ModelPersistenceError(Failure failure)
        : std::runtime_error(std::string(persistenceMessage(failure))), m_failure(failure) {}

    Failure failure() const { return m_failure; }

    friend bool operator==(const ModelPersistenceError& left, const ModelPersistenceError& right) {
        return left.m_failure == right.m_failure;
    }

private:
    Failure m_failure;
};

using RoleModelBindingPersistenceError = ModelPersistenceError<RoleModelBindingPersistenceFailure>;
using ProjectModelSettingsPersistenceError = ModelPersistenceError<ProjectModelSettingsPersistenceFailure>;
using CustomModelRegistrationPersistenceError = ModelPersistenceError<CustomModelRegistrationPersistenceFailure>;
using CustomModelRemovalPersistenceError = ModelPersistenceError<CustomModelRemovalPersistenceFailure>;

}  // namespace tolvarine
