// The user's own model endpoints and the project's encrypted-conversation retention: registration (the key
// kept only in the keyring), removal of an endpoint nothing references, and the retention limits, each
// persisted before the routing view changes.
#include "state/TaskPipelineController.hpp"

#include "foundation/KeychainSecretStore.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "models/CustomModelRegistrationCommitter.hpp"
#include "models/CustomModelRemovalCommitter.hpp"
#include "models/ModelBindingResolver.hpp"
#include "models/ModelPersistenceError.hpp"
#include "models/ModelTargetCatalog.hpp"
#include "models/ProjectModelSettingsCommitter.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>
#include <variant>

namespace tolvarine {
namespace {

constexpr std::string_view nameAndIDRequiredMessage = "Custom model name and ID are required";
constexpr std::string_view environmentNameRequiredMessage = "An environment variable name is required";
constexpr std::string_view keychainKeyRequiredMessage = "A non-empty API key is required and must be saved to Keychain";
constexpr std::string_view endpointNotExecutableMessage = "The compatible API endpoint is not executable";
constexpr std::string_view registeredMessage = "Custom model registered locally";
constexpr std::string_view referencedMessage =
    "This model is referenced by a role, plan, or locked Agent session and cannot be removed";
constexpr std::string_view customModelRemovedMessage = "Custom model removed from local routing and credential storage";
constexpr std::string_view retentionSavedMessage = "Encrypted API conversation retention saved locally";
/// Each endpoint change holds a claim of its own while the keyring and the store commit it.
constexpr std::string_view endpointClaimPrefix = "customModel:";

/// What an endpoint commit gave: the endpoint as committed, or the text to show.
using EndpointOutcome = std::variant<UserModelEndpoint, std::string>;

/// Registers on the store writer's thread: the key into the keyring, the executability check, the row.
/// The keyring is a D-Bus service that may be slow or prompt, so none of it runs on the GUI thread.
EndpointOutcome registerEndpoint(UserModelEndpoint endpoint, const std::string& key, LocalSQLiteStore& store,
                                 const std::shared_ptr<KeychainSecretStore>& keychain,
                                 const CredentialAvailability& credentialAvailable,
                                 const std::function<void(std::string_view)>& check) {
    // Remembers whether this call wrote a key, so the failure paths delete that one and leave an
    // environment reference alone.
    bool createdKeychainCredential = false;
    // The caller fills the key for keyring storage alone and refuses a blank one there, so an
    // empty key here means there is nothing to save.
    if (!key.empty()) {
        const auto item = endpoint.workbenchKeychainCredential();
        const auto& reference = *item.asKeychain();
        // A missing keyring and a failed save end alike. No row has been written yet, so there is
        // nothing to undo.
        if (!keychain || !keychain->save(key, reference.service, reference.account)) {
            return std::string(keychainKeyRequiredMessage);
        }
        // The endpoint carries the reference to the keyring item, not the key, into the checks and
        // the commit below.
        endpoint.credentialReference = item;
        createdKeychainCredential = true;
    }
    // Holds its own share of the keyring and answers false when there is none, so a caller sees a
    // failed deletion instead of a null access.
    const auto deleteCredential = [keychain](std::string_view service, std::string_view account) {
        return keychain && keychain->deleteItem(service, account);
    };

    // Other back ends skip this proof and go straight to the commit. It comes after the key is
    // saved because the resolver asks whether the endpoint's credential is available.
    if (endpoint.executionBackend == ModelExecutionBackend::openAICompatible) {
        // Proved runnable as the reviewer, the one role a compatible endpoint always serves.
        const auto targets = ModelTargetCatalog().targets({}, {endpoint});
        ModelBindingResolver::Candidates candidates;
        // Naming the endpoint's own target as the override makes the resolver judge this endpoint
        // in particular.
        candidates.agentOverrideTargetID = endpoint.targetID();
        const auto binding =
            ModelBindingResolver().resolve(AgentRole::reviewer, targets, candidates, credentialAvailable);
        if (binding.state != ModelBindingState::ready) {
            if (createdKeychainCredential) {
                const auto& reference = *endpoint.credentialReference.asKeychain();
                // A failure here is not reported: the executability refusal is what the user must act on.
                keychainCredentialGone(deleteCredential, reference.service, reference.account);
            }
            // The resolver's own reason is preferred; the general text stands in when it gives
            // none.
            return binding.reason.value_or(std::string(endpointNotExecutableMessage));
        }
    }

    try {
        // The hook is optional and may throw. It sits inside the try so that its failure also
        // removes the key just written.
        if (check) check("saveUserModelEndpoint");
        // The committer is told whether a key was created and how to delete it, because a row that
        // fails to save must not leave that key behind.
        return CustomModelRegistrationCommitter().commit(endpoint, &store, createdKeychainCredential, deleteCredential);
    } catch (const CustomModelRegistrationPersistenceError& error) {
        return std::string(error.what());
    } catch (...) {
        // The store-call check failed before the committer ran: clean up as the committer would.
        if (createdKeychainCredential) {
            const auto& reference = *endpoint.credentialReference.asKeychain();
            // A key that could not be removed outranks the failed save: the user is told about the
            // leftover credential instead of the missing row.
            if (!keychainCredentialGone(deleteCredential, reference.service, reference.account)) {
                return std::string(
                    persistenceMessage(CustomModelRegistrationPersistenceFailure::credentialCleanupFailed));
            }
        }
        return std::string(persistenceMessage(CustomModelRegistrationPersistenceFailure::endpointSaveFailed));
    }
}

// Turns a blank form text into an absent value. A base address of three spaces is trimmed to ""
// and becomes nullopt, while other text passes through.
std::optional<std::string> nonEmpty(std::string text) {
    return text.empty() ? std::nullopt : std::optional(std::move(text));
}

}  // namespace

// Checks the form at once, then commits on the store writer and updates the hub in the delivery. A
// refusal or failure leaves the form as it was, because its texts are emptied only after a
// successful commit.
void TaskPipelineController::registerCustomModel() {
    const auto& state = m_hub.state();
    // Trimmed before the test, so a name or ID made of spaces counts as missing.
    const auto name = trimmed(state.customModelDisplayName);
    const auto modelID = trimmed(state.customModelID);
    if (name.empty() || modelID.empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(nameAndIDRequiredMessage));
        return;
    }

    UserModelEndpoint::Arguments arguments;
    arguments.id = Uuid::random();
    arguments.provider = state.customModelProvider;
    arguments.executionBackend = state.customModelExecutionBackend;
    arguments.displayName = name;
    arguments.modelID = modelID;
    // The chat-completions address is derived from the base address by the endpoint itself.
    arguments.baseURL = nonEmpty(trimmed(state.customModelBaseURL));
    // Starts without a credential. The environment case below replaces this, while a keyring
    // reference is set only in registerEndpoint, once the key has really been saved.
    arguments.credentialReference = SecretReference::none();
    arguments.reasoningEffort = state.customModelReasoningEffort;
    arguments.contextWindowTokens = state.customModelContextWindowTokens;
    arguments.costTier = state.customModelCostTier;
    arguments.latencyTier = state.customModelLatencyTier;
    arguments.enabled = true;
    arguments.notes = trimmed(state.customModelNotes);

    // Only a compatible endpoint takes a credential; the other back ends bring their own.
    std::string key;
    if (state.customModelExecutionBackend == ModelExecutionBackend::openAICompatible) {
        // Each storage kind sets what it needs: the environment keeps just the variable's name,
        // the keyring fills the separate key, and none leaves both empty. An endpoint without a
        // credential still has to pass the executability check.
        switch (state.customModelCredentialStorage) {
            case ModelCredentialStorage::environment: {
                auto variable = trimmed(state.customModelCredentialEnv);
                if (variable.empty()) {
                    m_hub.set<WorkbenchField::statusMessage>(std::string(environmentNameRequiredMessage));
                    return;
                }
                arguments.credentialReference = SecretReference::environment(std::move(variable));
                break;
            }
            case ModelCredentialStorage::keychain:
                // The key travels beside the endpoint and never inside it, so it cannot reach the
                // stored row.
                key = trimmed(state.customModelSecretInput);
                if (key.empty()) {
                    m_hub.set<WorkbenchField::statusMessage>(std::string(keychainKeyRequiredMessage));
                    return;
                }
                break;
            case ModelCredentialStorage::none:
                break;
        }
    }
    auto* writer = m_hub.storeWriter();
    if (!writer) {
        // Refused before the keyring is touched: without a store the key would be written only to be
        // deleted again.
        m_hub.set<WorkbenchField::statusMessage>(
            std::string(persistenceMessage(CustomModelRegistrationPersistenceFailure::stateStoreUnavailable)));
        return;
    }

    const auto endpoint = UserModelEndpoint::make(std::move(arguments));
    // The ID was drawn at random above, so this claim is new for each registration and its result
    // needs no test. Two different endpoints can be registered at the same time.
    const auto claim = std::string(endpointClaimPrefix) + endpoint.id.text();
    m_hub.tasks().claim(claim);
    // The work runs later on another thread, so it captures copies of the endpoint, key and
    // services, and no reference to the form's state.
    writer->request<EndpointOutcome>(
        [endpoint, key, keychain = m_hub.platform().keychain, check = m_hub.platform().storeCallCheck,
         credentials = m_credentials.availability(m_hub.services().credentialAvailable)](LocalSQLiteStore& store) {
            return registerEndpoint(endpoint, key, store, keychain, credentials, check);
        },
        m_hub.tasks().deliverer<std::optional<EndpointOutcome>>([this, claim](std::optional<EndpointOutcome> outcome) {
            // Released before the outcome is looked at, so success and failure both free the
            // claim.
            m_hub.tasks().release(claim);
            // Three cases: no outcome at all gives the general save failure, a string is shown as
            // it is, and an endpoint means the commit succeeded.
            if (!outcome || std::holds_alternative<std::string>(*outcome)) {
                m_hub.set<WorkbenchField::statusMessage>(
                    outcome ? std::get<std::string>(*outcome)
                            : std::string(
                                  persistenceMessage(CustomModelRegistrationPersistenceFailure::endpointSaveFailed)));
                return;
            }
            // The committed endpoint is used, not the one built from the form: for keyring storage
            // only the committed one carries the credential reference.
            const auto& registered = std::get<UserModelEndpoint>(*outcome);
            m_hub.update<WorkbenchField::customModels>(
                [&](std::vector<UserModelEndpoint>& endpoints) { endpoints.push_back(registered); });
            // Its key was just written: the cached answers are asked again.
            m_credentials.forget();
            refreshModelRoutes();
            planChiefBrief();
            // The form's texts are emptied, the key among them; its pickers keep their choices.
            m_hub.set<WorkbenchField::customModelDisplayName>({});
            m_hub.set<WorkbenchField::customModelID>({});
            m_hub.set<WorkbenchField::customModelBaseURL>({});
            m_hub.set<WorkbenchField::customModelCredentialEnv>({});
            m_hub.set<WorkbenchField::customModelSecretInput>({});
            m_hub.set<WorkbenchField::customModelNotes>({});
            // Comes after the routes and the brief, because the matrix reads both from the hub's
            // state.
            refreshAdvancedCapabilities();
            // Set last, so a status text from one of the refreshes above does not hide the result.
            m_hub.set<WorkbenchField::statusMessage>(std::string(registeredMessage));
        }));
}

// Looks for the endpoint's target ID in the role bindings, the plan history, the current plan and
// the archived sessions. One match anywhere is enough to block removal, even in an old plan
// revision.
bool TaskPipelineController::customModelIsReferenced(const UserModelEndpoint& endpoint) const {
    const auto& state = m_hub.state();
    const auto targetID = endpoint.targetID();
    // An absent ID matches nothing, so a role or task without a chosen model does not block a
    // removal.
    const auto namesTarget = [&](const std::optional<std::string>& id) { return id && *id == targetID; };
    const auto planNamesTarget = [&](const PlanRevision& revision) {
        return std::any_of(revision.tasks.begin(), revision.tasks.end(),
                           [&](const PlannedTask& task) { return namesTarget(task.modelTargetID); });
    };
    if (std::any_of(state.roleModelBindings.begin(), state.roleModelBindings.end(),
                    [&](const RoleModelBinding& binding) { return namesTarget(binding.targetID); })) {
        return true;
    }
    if (std::any_of(state.goalPlanHistory.begin(), state.goalPlanHistory.end(), planNamesTarget)) return true;
    // The current revision is held apart from the history, so it is tested by itself.
    if (state.goalPlanRevision && planNamesTarget(*state.goalPlanRevision)) return true;
    return std::any_of(state.externalAgentSessionArchive.begin(), state.externalAgentSessionArchive.end(),
                       [&](const ExternalAgentSession& session) {
                           // A session without a recorded binding is judged by the legacy Codex
                           // binding of its role. A binding without a target references nothing.
                           const auto binding =
                               session.modelBinding.value_or(ResolvedModelBinding::legacyCodex(session.role));
                           return binding.target && binding.target->id == targetID;
                       });
}

// Refuses a referenced endpoint before the store or the keyring is involved. The endpoint leaves
// the hub's list only after the commit succeeds, so a failed removal keeps it visible and
// routable.
void TaskPipelineController::removeCustomModel(const UserModelEndpoint& endpoint) {
    if (customModelIsReferenced(endpoint)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(referencedMessage));
        return;
    }
    auto* writer = m_hub.storeWriter();
    if (!writer) {
        m_hub.set<WorkbenchField::statusMessage>(
            std::string(persistenceMessage(CustomModelRemovalPersistenceFailure::stateStoreUnavailable)));
        return;
    }
    const auto claim = std::string(endpointClaimPrefix) + endpoint.id.text();
    // The ID is the same on every attempt, so a second request during a running removal finds the
    // claim held and returns without a message.
    if (!m_hub.tasks().claim(claim)) return;
    writer->request<EndpointOutcome>(
        [endpoint, keychain = m_hub.platform().keychain,
         check = m_hub.platform().storeCallCheck](LocalSQLiteStore& store) -> EndpointOutcome {
            try {
                if (check) check("deleteUserModelEndpoint");
                // The row and the credential are both left to the committer, which gets the
                // deleter along with the endpoint. The hub changes nothing until it has answered.
                return CustomModelRemovalCommitter().commit(
                    endpoint, &store, [keychain](std::string_view service, std::string_view account) {
                        return keychain && keychain->deleteItem(service, account);
                    });
            } catch (const CustomModelRemovalPersistenceError& error) {
                // The committer's own errors carry a text made for the user; anything else is
                // reported as a failed deletion.
                return std::string(error.what());
            } catch (...) {
                return std::string(persistenceMessage(CustomModelRemovalPersistenceFailure::endpointDeleteFailed));
            }
        },
        m_hub.tasks().deliverer<std::optional<EndpointOutcome>>([this, claim, id = endpoint.id](
                                                                    std::optional<EndpointOutcome> outcome) {
            m_hub.tasks().release(claim);
            if (!outcome || std::holds_alternative<std::string>(*outcome)) {
                m_hub.set<WorkbenchField::statusMessage>(
                    outcome
                        ? std::get<std::string>(*outcome)
                        : std::string(persistenceMessage(CustomModelRemovalPersistenceFailure::endpointDeleteFailed)));
                return;
            }
            m_hub.update<WorkbenchField::customModels>([&](std::vector<UserModelEndpoint>& endpoints) {
                // Matched by the captured ID, since the caller's reference may point into this
                // very list or be gone by the time the delivery runs. If no entry matches, nothing
                // is erased.
                std::erase_if(endpoints, [&](const UserModelEndpoint& entry) { return entry.id == id; });
            });
            refreshModelRoutes();
            planChiefBrief();
            // Last of the three for the same reason as in registration: the matrix is built from
            // the routes and the brief.
            refreshAdvancedCapabilities();
            m_hub.set<WorkbenchField::statusMessage>(std::string(customModelRemovedMessage));
        }));
}

// Commits the draft limits under the saved record's ID. The hub keeps its old settings until the
// store has accepted the new ones, so runs started meanwhile still use the saved limits.
void TaskPipelineController::saveProjectModelRetention() {
    const auto& state = m_hub.state();
    // Built once and captured by value, so the values committed and the values later shown are the
    // same even if the draft changes in between.
    const auto settings = ProjectModelSettings::make(
        state.projectModelSettings.id, state.projectModelSettingsDraft.maximumConversationTurns,
        state.projectModelSettingsDraft.maximumConversationBytes, m_hub.now());
    auto* writer = m_hub.storeWriter();
    if (!writer) {
        m_hub.set<WorkbenchField::statusMessage>(
            std::string(persistenceMessage(ProjectModelSettingsPersistenceFailure::stateStoreUnavailable)));
        return;
    }
    // Shares the endpoint prefix, but "retention" is not a UUID text, so this claim cannot collide
    // with an endpoint's. It keeps two saves from overlapping.
    const auto claim = std::string(endpointClaimPrefix) + "retention";
    if (!m_hub.tasks().claim(claim)) return;
    // Unlike the endpoint commits, a value here is the failure text and nullopt means success.
    writer->request<std::optional<std::string>>(
        [settings, check = m_hub.platform().storeCallCheck](LocalSQLiteStore& store) -> std::optional<std::string> {
            try {
                if (check) check("saveProjectModelSettings");
                ProjectModelSettingsCommitter().commit(settings, &store);
                return std::nullopt;
            } catch (const ProjectModelSettingsPersistenceError& error) {
                return std::string(error.what());
            } catch (...) {
                return std::string(persistenceMessage(ProjectModelSettingsPersistenceFailure::settingsSaveFailed));
            }
        },
        m_hub.tasks().deliverer<std::optional<std::optional<std::string>>>(
            [this, claim, settings](std::optional<std::optional<std::string>> failure) {
                m_hub.tasks().release(claim);
                // Two layers of optional: an empty outer one means no answer came, a text inside
                // is the failure to show, and an outer value holding nothing is success. The test
                // order matters, because the inner one may be read only when the outer exists.
                if (!failure || *failure) {
                    m_hub.set<WorkbenchField::statusMessage>(
                        failure ? **failure
                                : std::string(
                                      persistenceMessage(ProjectModelSettingsPersistenceFailure::settingsSaveFailed)));
                    return;
                }
                // Saved settings and draft get the same values, so hasUnsavedProjectModelSettings
                // answers false afterwards.
                m_hub.set<WorkbenchField::projectModelSettings>(settings);
                m_hub.set<WorkbenchField::projectModelSettingsDraft>(settings);
                m_hub.set<WorkbenchField::statusMessage>(std::string(retentionSavedMessage));
            }));
}

// Compares the two limits and nothing else. With 20 turns saved and 30 in the draft the answer is
// true, even if the byte limits agree.
bool TaskPipelineController::hasUnsavedProjectModelSettings() const {
    const auto& saved = m_hub.state().projectModelSettings;
    const auto& draft = m_hub.state().projectModelSettingsDraft;
    return draft.maximumConversationTurns != saved.maximumConversationTurns ||
           draft.maximumConversationBytes != saved.maximumConversationBytes;
}

// Delivers in one of two ways: for the selected project before this call returns, for another root
// later from a task. Callers must therefore not count on code after the call running before the
// delivery.
void TaskPipelineController::projectModelSettingsForExecution(const std::string& root, bool usesSelectedProjectSettings,
                                                              std::function<void(ProjectModelSettings)> deliver) {
    // The flag wins without looking at the root. Otherwise both paths are standardized first, so
    // two spellings of the same directory can still match.
    if (usesSelectedProjectSettings || standardizedPath(root) == standardizedPath(m_hub.state().selectedProjectPath)) {
        // The saved limits, never the draft being edited.
        deliver(m_hub.state().projectModelSettings);
        return;
    }
    // Opening another project's store runs its schema script and scrubs: too slow for the GUI thread.
    m_hub.tasks().start<ProjectModelSettings>(
        [services = m_hub.sharedServices(), root, supportRoot = m_hub.environment().applicationSupportRoot(),
         check = m_hub.platform().storeCallCheck](std::stop_token) {
            // Read once, so both fallbacks below stamp their defaults with the same time.
            const auto now = wholeSeconds(services->clock->now());
            const auto opening = WorkbenchViewModel::makeStore(root, supportRoot, services->clock);
            // A store that cannot be opened is no error here; the run goes on with default limits.
            if (!opening.store) return ProjectModelSettings::defaults(now);
            try {
                if (check) check("fetchProjectModelSettings");
                auto rows = opening.store->fetchProjectModelSettings();
                // The first row wins. With no rows, control falls through to the defaults below.
                if (!rows.empty()) return rows.front();
            } catch (...) {
                // A store that cannot be read counts as one without saved limits.
            }
            return ProjectModelSettings::defaults(now);
        },
        std::move(deliver));
}

}  // namespace tolvarine
