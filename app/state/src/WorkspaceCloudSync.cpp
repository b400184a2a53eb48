// The workspace controller's cloud sync: the settings of the record service with the secret kept only in
// the keyring or the environment, and the manual, signed pull-before-push sync of the current task.
#include "WorkbenchSettingText.hpp"
#include "foundation/CompositeSecretResolver.hpp"
#include "foundation/KeychainSecretStore.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineProductIdentity.hpp"
#include "foundation/Url.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchRunControl.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"
#include "sync/CloudSyncConfiguration.hpp"
#include "sync/CloudSyncWorker.hpp"
#include "sync/GovernedCloudSyncClient.hpp"

#include <memory>

namespace tolvarine {
namespace {

/// The busy claim of a sync.
constexpr const char* cloudSyncClaim = "cloudSync";

/// The endpoint being edited as a URL, when it parses.
std::optional<Url> syncEndpoint(const WorkbenchState& state) {
    // Whitespace around the typed address is dropped before parsing, so a pasted URL with a
    // trailing space is still accepted; both the save and the sync stop when this gives no value.
    return Url::parse(trimmed(state.syncBaseURL));
}

/// The secret resolvers of the sync: the environment the hub was given, asked first, then the keyring.
std::shared_ptr<const CompositeSecretResolver> syncSecretResolver(const WorkbenchViewModel& hub) {
    return std::make_shared<const CompositeSecretResolver>(
        CompositeSecretResolver::standard(hub.platform().keychain, hub.environment().variables));
}

}  // namespace

// Names the place of the secret, not the secret itself. The environment variable wins for whatever
// project is asked about; without it, the reference points at the keyring entry stored under the
// sync service and this project id, the same pair that saveCloudSyncConfiguration writes.
SecretReference WorkspaceController::syncSecretReference(std::string_view projectID) const {
    const auto variable = m_hub.environment().variable(std::string(syncSecretVariable));
    // A variable that is set but empty counts as absent, so it cannot hide a secret held in the
    // keyring.
    if (variable && !variable->empty()) return SecretReference::environment(std::string(syncSecretVariable));
    return SecretReference::keychain(std::string(syncKeychainService), std::string(projectID));
}

// Keeps one answer, for the last project id asked about, so that repeated calls need no new
// lookup. Asking for "a", then "b", then "a" again resolves three times, since each answer
// replaces the one before. A secret changed elsewhere goes unnoticed until
// refreshSyncCredentialAvailability() drops the answer.
bool WorkspaceController::syncCredentialAvailable() const {
    const auto projectID = trimmed(m_hub.state().syncProjectID);
    // An empty id never reaches the resolver and leaves the remembered answer alone.
    if (projectID.empty()) return false;
    if (m_syncCredential && m_syncCredential->projectID == projectID) return m_syncCredential->available;
    // Only the fact that a secret was found is kept; the value itself is dropped at once.
    const bool available = syncSecretResolver(m_hub)->resolve(syncSecretReference(projectID)).has_value();
    m_syncCredential = SyncCredentialAnswer{projectID, available};
    return available;
}

// Has to follow a change to the stored secret, or syncCredentialAvailable() goes on giving the
// answer from before it.
void WorkspaceController::refreshSyncCredentialAvailability() {
    m_syncCredential.reset();
}

bool WorkspaceController::cloudSyncCanAttempt() const {
    const auto& state = m_hub.state();
    // The two text fields are tested first, so no secret is looked up while the form is
    // incomplete. This is a weaker test than syncCurrentTask() makes: the configuration's
    // validationIssue() is not asked, so an attempt allowed here can still be turned down there.
    return syncEndpoint(state) && !trimmed(state.syncProjectID).empty() && syncCredentialAvailable() && !state.isBusy;
}

CloudAccessConfigurationDraftState WorkspaceController::cloudAccessConfigurationDraftState() const {
    const auto& settings = m_hub.settings();
    const auto savedBaseURL = storedSettingText(settings, WorkbenchViewModel::syncBaseURLKey);
    const auto savedProjectID = storedSettingText(settings, WorkbenchViewModel::syncProjectIDKey);
    // The environment's values count only while nothing is saved; whether they are empty does not matter.
    const auto& environment = m_hub.environment();
    // With only the base URL saved and both variables set this is false; with nothing saved and
    // just one variable set it is true.
    const bool usesEnvironmentDefaults = !savedBaseURL && !savedProjectID &&
                                         (environment.variable(std::string(WorkbenchViewModel::syncBaseURLVariable)) ||
                                          environment.variable(std::string(WorkbenchViewModel::syncProjectIDVariable)));
    // The views point into savedBaseURL and savedProjectID, so those two must stay alive until the
    // call below returns. The parameter is a reference for the same reason: a view into a by-value
    // copy would dangle.
    const auto view = [](const std::optional<std::string>& value) -> std::optional<std::string_view> {
        if (!value) return std::nullopt;
        return *value;
    };
    const auto& state = m_hub.state();
    return resolveCloudAccessConfigurationDraftState(state.syncBaseURL, state.syncProjectID, view(savedBaseURL),
                                                     view(savedProjectID), usesEnvironmentDefaults);
}

// Validates first, then writes the keyring, then the settings, and returns at the first failure,
// so a rejected URL, id or secret leaves the saved settings as they were.
void WorkspaceController::saveCloudSyncConfiguration() {
    const auto& state = m_hub.state();
    const auto endpoint = syncEndpoint(state);
    if (!endpoint) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(invalidSyncEndpointMessage));
        return;
    }
    const auto projectID = trimmed(state.syncProjectID);
    const CloudSyncConfiguration configuration{endpoint->text(), projectID, syncSecretReference(projectID)};
    if (const auto issue = configuration.validationIssue()) {
        m_hub.set<WorkbenchField::statusMessage>(*issue);
        return;
    }
    // The typed secret counts as given whatever it holds, spaces only included, and is saved as typed.
    const bool secretTyped = !state.syncSecretInput.empty();
    // The keyring comes before the settings: if it refuses, the typed secret stays in its field
    // for another try and no new URL or project id is saved without it.
    if (secretTyped && !m_hub.platform().keychain->save(state.syncSecretInput, syncKeychainService, projectID)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(syncSecretNotSavedMessage));
        return;
    }
    auto& settings = m_hub.settings();
    settings.setValue(settingKey(WorkbenchViewModel::syncBaseURLKey), QString::fromStdString(endpoint->text()));
    settings.setValue(settingKey(WorkbenchViewModel::syncProjectIDKey), QString::fromStdString(projectID));
    settings.sync();
    // The remembered answer may predate the secret just saved, and the message at the end of this
    // method depends on a new lookup.
    refreshSyncCredentialAvailability();
    if (secretTyped) {
        // Once the keyring holds the secret, it is removed from the workbench state, and a second
        // save does not write it again.
        m_hub.set<WorkbenchField::syncSecretInput>(std::string());
        m_hub.set<WorkbenchField::statusMessage>(std::string(syncSecretSavedMessage));
        return;
    }
    m_hub.set<WorkbenchField::statusMessage>(
        std::string(syncCredentialAvailable() ? syncCredentialKeptMessage : syncSecretMissingMessage));
}

// Works from the fields as they are being edited, saved or not. Every check comes before the
// claim, so an early return has nothing to release.
void WorkspaceController::syncCurrentTask() {
    const auto& state = m_hub.state();
    if (state.isBusy) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(syncWhileBusyMessage));
        return;
    }
    const auto endpoint = syncEndpoint(state);
    if (!endpoint) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(invalidSyncEndpointMessage));
        return;
    }
    const auto projectID = trimmed(state.syncProjectID);
    CloudSyncConfiguration configuration{endpoint->text(), projectID, syncSecretReference(projectID)};
    if (const auto issue = configuration.validationIssue()) {
        m_hub.set<WorkbenchField::statusMessage>(*issue);
        return;
    }
    if (!syncCredentialAvailable()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(syncCredentialUnavailableMessage));
        return;
    }

    // Busy until the result is applied: no other sync, and no project switch, starts meanwhile.
    m_hub.tasks().claim(cloudSyncClaim);
    m_hub.set<WorkbenchField::statusMessage>(std::string(checkingRemoteSnapshotMessage));
    // The destination and task id are copied now because the completion runs later and must update
    // the record of the task that was sent, not of whichever is current by then.
    const auto destination = endpoint->text();
    const auto taskID = state.taskRun.id;
    m_hub.update<WorkbenchField::syncRecords>([&](std::vector<SyncRecord>& records) {
        updateSyncRecord(records, taskID, SyncStatus::queued, destination, m_hub.now(), std::string(syncQueuedNotes));
    });
    // Stores the queued record before the worker starts.
    m_hub.saveCurrentState();

    // The secret is resolved by the client at the moment it signs, and never leaves it.
    GovernedCloudSyncClient client(std::move(configuration), std::string(TolvarineProductIdentity::currentVersion),
                                   syncSecretResolver(m_hub), m_hub.platform().httpTransport,
                                   [clock = m_hub.platform().clock] { return clock->now(); });
    CloudSyncTaskInput input{state.taskRun, state.selectedProjectPath, state.verificationReport,
                             state.chiefDecisionLedger, WorkbenchRunControl::snapshot(state)};
    // The worker touches only the client and the input it was given; every read or change of the
    // hub's state stays outside it, in the completion.
    m_hub.tasks().start<CloudSyncResult>(
        [client = std::move(client), input = std::move(input)](std::stop_token stop) {
            return client.syncTask(input.task, input.projectRoot, input.verification, input.decisionLedger,
                                   input.runControl, std::move(stop));
        },
        [this, taskID, destination](CloudSyncResult result) {
            // Any disposition other than synced is recorded as blocked, and the result's message
            // carries the reason.
            const bool synced = result.disposition == CloudSyncDisposition::synced;
            m_hub.set<WorkbenchField::syncLastResult>(result);
            m_hub.update<WorkbenchField::syncRecords>([&](std::vector<SyncRecord>& records) {
                updateSyncRecord(records, taskID, synced ? SyncStatus::synced : SyncStatus::blocked, destination,
                                 result.attemptedAt, result.message);
            });
            m_hub.update<WorkbenchField::verificationReport>([&](VerificationReport& report) {
                report.remoteStatus = result.message;
                // A conflict or a refusal leaves the risk standing: nothing reached the service.
                if (synced) {
                    // Only the risk text is lowercased, so unavailableSyncRiskPhrase must itself
                    // be lower case to match.
                    std::erase_if(report.residualRisks, [](const std::string& risk) {
                        return contains(lowercased(risk), unavailableSyncRiskPhrase);
                    });
                }
            });
            m_hub.saveCurrentState();
            m_hub.pipeline().refreshAdvancedCapabilities();
            m_hub.set<WorkbenchField::statusMessage>(result.message);
            // The claim goes last, after the record, the report and the message are in place;
            // without this release the workbench would stay busy.
            m_hub.tasks().release(cloudSyncClaim);
        });
}

}  // namespace tolvarine
