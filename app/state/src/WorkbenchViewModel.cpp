#include "state/WorkbenchViewModel.hpp"

#include "WholeSecondClock.hpp"
#include "WorkbenchSettingText.hpp"
#include "YieldToTheWindow.hpp"
#include "context/CapabilitySource.hpp"
#include "context/ContextEvidence.hpp"
#include "foundation/ExternalProjectCatalogReader.hpp"
#include "foundation/Json.hpp"
#include "foundation/Paths.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/TaskClassifier.hpp"
#include "foundation/Text.hpp"
#include "governance/LocalPolicyEngine.hpp"
#include "models/NativeOrchestratorAdapter.hpp"
#include "state/AgentSessionController.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchRestore.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchStateSave.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalSQLiteStore.hpp"
#include "store/LocalStateStoreLocator.hpp"

#include <QMetaObject>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <unistd.h>

#include <algorithm>

namespace tolvarine {
namespace {

/// A sync setting: the settings entry when it holds a text (even an empty one), else the environment
/// variable when it is set (even to the empty text).
std::optional<std::string> syncSetting(const QSettings& settings, std::string_view key,
                                       const WorkbenchEnvironment& environment, std::string_view variable) {
    if (auto stored = storedSettingText(settings, key)) return stored;
    return environment.variable(std::string(variable));
}

[[gnu::noinline]] void writeSetting(const QString& file, QSettings::Format format, const QString& key,
                                    const QString& value) {
    QSettings settings(file, format);
    settings.setValue(key, value);
    settings.sync();
}

/// Remembers the last project through a settings object of the calling worker's own on the same file: writing
/// the file would hold the GUI thread. Out of line, and calling a helper out of line, so that this name stands
/// in the race checker's reports: the settings objects of all threads share their files' parsed entries
/// behind a lock of Qt's that the checker cannot see.
[[gnu::noinline]] void rememberLastProjectOffTheGuiThread(const QString& file, QSettings::Format format,
                                                          const std::string& projectPath) {
    writeSetting(file, format, settingKey(WorkbenchViewModel::lastProjectPathKey), QString::fromStdString(projectPath));
}

bool isReadableDirectory(const std::string& path) {
    return isDirectory(path) && ::access(path.c_str(), R_OK | X_OK) == 0;
}

ContextEvidence seedEvidence(std::string_view title, std::string_view excerpt, std::string_view label,
                             std::optional<std::string> path, TrustTier trustTier, std::int64_t tokens, Date now) {
    ContextEvidence evidence;
    evidence.id = Uuid::random();
    evidence.title = std::string(title);
    evidence.excerpt = std::string(excerpt);
    evidence.source = CapabilitySource{std::string(label), std::move(path), std::nullopt, now, trustTier};
    evidence.tokenEstimate = tokens;
    evidence.stale = false;
    evidence.redactionStatus = RedactionStatus::clean;
    return evidence;
}

/// A fresh hub's state for the start values: every published field at its initial value, the start
/// values in their fields, new conversation limits, and the pull request titled after the task.
WorkbenchState initialState(const WorkbenchStartValues& start, Date now) {
    WorkbenchState state;
    state.selectedProjectPath = start.selectedProjectPath;
    state.taskRun = start.taskRun;
    state.contextPack = start.contextPack;
    state.verificationReport = start.verificationReport;
    state.syncRecords = start.syncRecords;
    state.docsIssues = start.docsIssues;
    state.statusMessage = start.statusMessage;
    state.taskPrompt = start.taskPrompt;
    state.isBusy = start.isBusy;
    state.projectModelSettings = ProjectModelSettings::defaults(now);
    state.projectModelSettingsDraft = state.projectModelSettings;
    state.pullRequestTitle = state.taskRun.title;
    return state;
}

/// What a workspace reset leaves as it is: the catalog, the status line, the busy flag, the routes, the
/// custom-endpoint form, the sync endpoint and project, and the store's failure.
WorkbenchFieldSet resetFields() {
    return WorkbenchFieldSet::all() - WorkbenchFieldSet{
                                          WorkbenchField::projectCatalog,
                                          WorkbenchField::statusMessage,
                                          WorkbenchField::isBusy,
                                          WorkbenchField::modelRoutes,
                                          WorkbenchField::customModelProvider,
                                          WorkbenchField::customModelExecutionBackend,
                                          WorkbenchField::customModelDisplayName,
                                          WorkbenchField::customModelID,
                                          WorkbenchField::customModelBaseURL,
                                          WorkbenchField::customModelCredentialEnv,
                                          WorkbenchField::customModelCredentialStorage,
                                          WorkbenchField::customModelSecretInput,
                                          WorkbenchField::customModelReasoningEffort,
                                          WorkbenchField::customModelContextWindowTokens,
                                          WorkbenchField::customModelCostTier,
                                          WorkbenchField::customModelLatencyTier,
                                          WorkbenchField::customModelNotes,
                                          WorkbenchField::syncBaseURL,
                                          WorkbenchField::syncProjectID,
                                          WorkbenchField::stateStoreErrorMessage,
                                      };
}

/// The restored fields the user edits in place, a form's draft: what is typed while the records are read stays.
/// An operation's fields give way to the restored ones.
WorkbenchFieldSet draftFields() {
    return {WorkbenchField::projectModelSettingsDraft};
}

/// What the user types and has not sent yet: the task prompt, the pull request's title and body, and the review
/// comment being written (its severity and message; its line and side go with the file chosen, which a switch resets).
WorkbenchFieldSet unsentFields() {
    return {WorkbenchField::taskPrompt, WorkbenchField::pullRequestTitle, WorkbenchField::pullRequestBody,
            WorkbenchField::diffCommentSeverity, WorkbenchField::diffCommentMessage};
}

/// The claim of a hub that was started busy.
constexpr const char* startBusyClaim = "start";
/// The claim a switch holds until its project's store and records have arrived.
constexpr const char* projectLoadClaim = "projectLoad";

}  // namespace

/// What a switch's worker brings back: the opened store or why it could not open, the restore's result,
/// and what the documentation check, the catalog and the policy read from the project's files.
struct WorkbenchViewModel::ProjectLoad {
    std::shared_ptr<LocalSQLiteStore> store;
    std::optional<std::string> errorMessage;
    std::optional<WorkbenchRestore::Result> restore;
    std::vector<DocsGovernanceIssue> docsIssues;
    std::vector<ProjectCatalogEntry> projectCatalog;
    std::optional<PolicyLoadResult> policy;
    /// A start whose folder was to be made first: whether it was.
    std::optional<bool> projectMade;
};

// ---- start-up ------------------------------------------------------------------------------------------

std::unique_ptr<WorkbenchViewModel> WorkbenchViewModel::bootstrap(QSettings& settings, WorkbenchEnvironment environment,
                                                                  WorkbenchPlatform platform, Restore restore,
                                                                  std::optional<ProjectToMake> toMake) {
    platform = platform.completed();
    // An awaited start has everything in place before it returns, its folder too.
    if (toMake && restore == Restore::awaited && !toMake->make(std::stop_token())) toMake.reset();
    auto start = startValues(toMake ? resolvedPath(toMake->folder) : defaultProjectPath(settings, environment),
                             wholeSeconds(platform.clock->now()));
    auto arguments = WorkbenchServiceArguments::standard(environment, platform);
    auto makeProject = toMake && restore != Restore::awaited ? std::move(toMake->make) : nullptr;
    return std::make_unique<WorkbenchViewModel>(std::move(start), std::move(arguments), settings,
                                                std::move(environment), std::move(platform), restore,
                                                std::move(makeProject));
}

std::unique_ptr<WorkbenchViewModel> WorkbenchViewModel::bootstrap(QSettings& settings) {
    return bootstrap(settings, WorkbenchEnvironment::current(), WorkbenchPlatform::system());
}

std::string WorkbenchViewModel::defaultProjectPath(const QSettings& settings, const WorkbenchEnvironment& environment) {
    std::string chosen;
    if (const auto stored = storedSettingText(settings, lastProjectPathKey);
        stored && !stored->empty() && isDirectory(*stored)) {
        chosen = *stored;
    } else if (environment.currentDirectory && isReadableDirectory(*environment.currentDirectory)) {
        chosen = *environment.currentDirectory;
    } else if (!environment.homeDirectory.empty()) {
        chosen = environment.homeDirectory;
    } else {
        chosen = "/";
    }
    return resolvedPath(chosen);
}

std::optional<std::string> WorkbenchViewModel::projectVersion(std::string_view projectPath) {
    // Beneath the project without following a link: the repository could point the name at any file.
    const auto read = readRegularFileBeneath(std::string(projectPath), versionFile, maximumVersionFileBytes);
    const auto* contents = std::get_if<std::string>(&read);
    if (contents == nullptr) return std::nullopt;
    const auto parsed = json::tryParse(*contents);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto found = parsed->find(std::string(versionKey));
    if (found == parsed->end() || !found->is_string()) return std::nullopt;
    return SecretRedactor().redact(found->get<std::string>()).text;
}

WorkbenchViewModel::StoreOpening WorkbenchViewModel::makeStore(std::string_view projectPath,
                                                               const std::optional<std::string>& applicationSupportRoot,
                                                               std::shared_ptr<const Clock> clock) {
    try {
        // An absent root is passed as the empty one, which the locator refuses: the store's folder comes
        // from the environment the hub was given, never from the process's own.
        const auto location =
            LocalStateStoreLocator().prepareDatabase(projectPath, applicationSupportRoot.value_or(""));
        return StoreOpening{std::make_shared<LocalSQLiteStore>(location.databaseURL, std::move(clock)), std::nullopt};
    } catch (const std::exception& error) {
        return StoreOpening{nullptr, storeFailureMessage(error.what())};
    }
}

std::string WorkbenchViewModel::storeFailureMessage(std::string_view reason) {
    return std::string(storeFailurePrefix) +
           graphemePrefix(SecretRedactor().redact(reason).text, storeFailureReasonLength);
}

std::string WorkbenchViewModel::projectFolderName(std::string_view projectPath) {
    auto name = lastPathComponent(projectPath);
    return name.empty() ? std::string("/") : name;
}

WorkbenchStartValues WorkbenchViewModel::startValues(std::string projectPath, Date now) {
    const TaskClassifier classifier;
    const auto taskType = classifier.classify(defaultTaskPrompt);

    TaskRun task;
    task.id = Uuid::random();
    task.title = projectFolderName(projectPath) + std::string(taskTitleSuffix);
    task.projectPath = projectPath;
    task.taskType = taskType;
    task.state = TaskRunState::intake;
    task.roles = classifier.roles(taskType);
    task.createdAt = now;
    task.updatedAt = now;

    ContextPack pack;
    pack.id = Uuid::random();
    pack.taskID = task.id;
    pack.generatedAt = now;
    pack.tokenBudget = contextTokenBudget;
    pack.evidence = {
        seedEvidence(currentFilesEvidenceTitle, currentFilesEvidenceExcerpt, currentFilesEvidenceLabel, projectPath,
                     TrustTier::currentFileFact, currentFilesEvidenceTokens, now),
        seedEvidence(harnessEvidenceTitle, harnessEvidenceExcerpt, harnessEvidenceLabel, std::nullopt,
                     TrustTier::localMemory, harnessEvidenceTokens, now),
    };
    pack.retrievalStatus = RAGRetrievalStatus::legacy;

    VerificationReport report;
    report.id = Uuid::random();
    report.taskID = task.id;
    report.skippedChecks = {std::string(pendingSkippedCheck)};
    report.docsStatus = std::string(pendingDocsStatus);
    report.versionStatus = projectVersion(projectPath).value_or(std::string(unknownVersion));
    report.gitStatus = std::string(unknownGitStatus);
    report.remoteStatus = std::string(localRemoteStatus);
    report.residualRisks = {std::string(pendingResidualRisk)};
    report.createdAt = now;

    // The sync record names the product's version, never the project's.
    auto syncRecord = SyncRecord::initial(task.id);

    return WorkbenchStartValues{std::move(projectPath),
                                std::move(task),
                                std::move(pack),
                                std::move(report),
                                {std::move(syncRecord)},
                                {},
                                std::string(readyStatus),
                                std::string(defaultTaskPrompt),
                                false};
}

WorkbenchViewModel::WorkbenchViewModel(WorkbenchStartValues start, WorkbenchServiceArguments serviceArguments,
                                       QSettings& settings, WorkbenchEnvironment environment,
                                       WorkbenchPlatform platform, Restore restore,
                                       std::function<bool(std::stop_token)> makeProject, QObject* parent)
    : QObject(parent), m_settings(settings), m_environment(std::move(environment)), m_platform(platform.completed()) {
    // The start values and the initial value of every other field, with one conversation-limits record
    // for both the settings and their draft.
    m_state = initialState(start, now());

    // The derived fields: this project alone in the catalog until the agents' files are read on a worker
    // (a large one takes hundreds of milliseconds), the built-in routes. The project's policy is read by the
    // start-up sequence: a policy file may be large, or on a slow disk.
    const auto& projectPath = m_state.selectedProjectPath;
    m_state.projectCatalog = ExternalProjectCatalogReader{}.projects(projectPath);
    m_state.modelRoutes = NativeOrchestratorAdapter().routes({});

    m_services = std::make_shared<const WorkbenchServices>(std::move(serviceArguments), m_environment, m_platform);

    // Read once: a settings entry holding a text wins over the environment, which wins over the default.
    m_state.syncBaseURL = syncSetting(m_settings, syncBaseURLKey, m_environment, syncBaseURLVariable)
                              .value_or(std::string(defaultSyncBaseURL));
    m_state.syncProjectID =
        syncSetting(m_settings, syncProjectIDKey, m_environment, syncProjectIDVariable).value_or(std::string());

    m_tasks = std::make_unique<WorkbenchTasks>();
    connect(m_tasks.get(), &WorkbenchTasks::busyChanged, this,
            [this](bool isBusy) { set<WorkbenchField::isBusy>(isBusy); });
    if (start.isBusy) m_tasks->claim(startBusyClaim);

    m_pipeline = std::make_unique<TaskPipelineController>(*this);
    m_agents = std::make_unique<AgentSessionController>(*this);
    m_workspace = std::make_unique<WorkspaceController>(*this);

    runStartupSequence(restore, std::move(makeProject));
}

WorkbenchViewModel::~WorkbenchViewModel() {
    close();
}

void WorkbenchViewModel::close() {
    // Nothing the hub started outlives it: sessions and workers are stopped, workers are waited for, and
    // the store's queued writes are made before it closes.
    m_agents->stopAllSessions();
    // Remote pull request steps outlive a project switch, not the window.
    m_workspace->stopRemoteActions();
    m_tasks->cancelAll();
    m_tasks->join();
    // What the workers delivered before they ended is dropped: nothing applies, or starts, after the close.
    m_tasks->advanceGeneration();
    m_firstFrameWait.reset();
    closeStore();
}

void WorkbenchViewModel::runStartupSequence(Restore restore, std::function<bool(std::stop_token)> makeProject) {
    // The window's first frame pays for neither the start's read nor the catalog's: their workers would take the
    // processor from it (an empty store's read creates its schema), and the records' arrival would be a step of
    // the GUI thread before it. A window that is not drawn soon still gets both.
    if (restore == Restore::afterFirstFrame) {
        m_firstFrameWait = FirstFrameWait{};
        QTimer::singleShot(firstFrameWait, this, &WorkbenchViewModel::firstFrameShown);
    }
    if (restore == Restore::awaited) {
        openStore(m_state.selectedProjectPath);
        restorePersistedState();
        completeStart();
        refreshProjectPolicy();
    } else {
        // The policy comes with the records, read on the start's worker.
        loadStartProject(std::move(makeProject));
    }
    if (m_state.stateStoreErrorMessage) set<WorkbenchField::statusMessage>(*m_state.stateStoreErrorMessage);
    // A folder still to be made has its catalog read with its records.
    if (restore != Restore::afterFirstFrame && !m_makingStartProject) readProjectCatalog(false);
}

void WorkbenchViewModel::firstFrameShown() {
    if (!m_firstFrameWait) return;
    auto wait = std::move(*m_firstFrameWait);
    m_firstFrameWait.reset();
    if (wait.beginLoad) wait.beginLoad();
    if (wait.catalog) readProjectCatalog(false);
}

void WorkbenchViewModel::completeStart() {
    m_workspace->ensureDiffFeedbackSessionSelection();
    ensureSelectedProjectTarget();
    m_pipeline->refreshModelRoutes();
    m_pipeline->refreshAdvancedCapabilities();
}

void WorkbenchViewModel::loadStartProject(std::function<bool(std::stop_token)> makeProject) {
    // As a switch loads its project, without a store to close or a folder to remember: the window is shown
    // meanwhile, and what the user types before the records arrive (from the start on) stays.
    m_tasks->claim(projectLoadClaim);
    m_loadBegan = m_changeCount;
    m_makingStartProject = makeProject != nullptr;
    // The catalog is read once the folder is there, with the records.
    if (m_makingStartProject && m_firstFrameWait) m_firstFrameWait->catalog = false;
    auto done = std::make_shared<std::promise<void>>();
    m_previousLoad = done->get_future().share();
    auto work = [done, makeProject = std::move(makeProject), projectPath = m_state.selectedProjectPath,
                 services = m_services, root = m_environment.applicationSupportRoot(), platform = m_platform,
                 state = m_state](std::stop_token stop) mutable {
        auto load = std::make_shared<ProjectLoad>();
        if (makeProject) {
            // At the window's own priority: the project opens only once its folder is there.
            try {
                load->projectMade = makeProject(stop) && !stop.stop_requested();
            } catch (...) {
                load->projectMade = false;
            }
            if (!*load->projectMade) {
                done->set_value();
                return load;
            }
            // The start's records read the folder's version before the folder was there.
            state.verificationReport.versionStatus = projectVersion(projectPath).value_or(std::string(unknownVersion));
        }
        // Read while the window builds the rest of its views, a turn at a time, after its first frame; the read
        // starts no process that would inherit the lower priority.
        yieldToTheWindow();
        openAndRestore(*load, projectPath, *services, root, platform, std::move(state));
        if (load->projectMade) {
            readProjectFiles(*load, projectPath, *services);
        } else {
            load->policy = services->localPolicyEngine.load(projectPath);
        }
        // Dropped here rather than on the GUI thread when a switch already won.
        if (stop.stop_requested()) load->store.reset();
        done->set_value();
        return load;
    };
    auto begin = [this, work = std::move(work)]() mutable {
        m_tasks->start<std::shared_ptr<ProjectLoad>>(
            std::move(work), [this](std::shared_ptr<ProjectLoad> load) { applyStartLoad(std::move(*load)); });
    };
    // A folder still to be made is made at once: its git runs take longer than the window's first frame, which they
    // would otherwise hold up the records behind.
    if (m_firstFrameWait && !m_makingStartProject) {
        m_firstFrameWait->beginLoad = std::move(begin);
    } else {
        begin();
    }
}

void WorkbenchViewModel::applyStartLoad(ProjectLoad load) {
    m_makingStartProject = false;
    if (load.projectMade && !*load.projectMade) {
        // Opened as a switch opens a project, but not remembered: the user did not choose it.
        m_tasks->release(projectLoadClaim);
        auto retired = resetWorkspaceState(defaultProjectPath(m_settings, m_environment));
        loadProject(m_state.selectedProjectPath, std::move(retired), false);
        return;
    }
    takeStoreAndRecords(load);
    completeStart();
    if (load.projectMade) {
        applyProjectFiles(load);
    } else if (load.policy) {
        publishProjectPolicy(std::move(*load.policy));
    }
    // The line the start would have shown by now: the project's status once shown (checked only now in a folder just
    // made), with the store's failure after it.
    if (m_projectStatusShown && (load.projectMade || m_state.stateStoreErrorMessage)) {
        set<WorkbenchField::statusMessage>(withStoreFailure(projectStatusText()));
    } else if (m_state.stateStoreErrorMessage) {
        set<WorkbenchField::statusMessage>(*m_state.stateStoreErrorMessage);
    }
}

void WorkbenchViewModel::openAndRestore(ProjectLoad& load, const std::string& projectPath,
                                        const WorkbenchServices& services, const std::optional<std::string>& root,
                                        const WorkbenchPlatform& platform, WorkbenchState state) {
    try {
        auto opening = makeStore(projectPath, root, platform.clock);
        load.errorMessage = std::move(opening.errorMessage);
        if (opening.store) {
            const WholeSecondClock wholeSeconds(*platform.clock);
            const WorkbenchRestore restore(services.supervisorCoordinator, wholeSeconds, platform.storeCallCheck);
            load.restore = restore.run(*opening.store, std::move(state));
            // A task list that cannot be read closes the store here, as a store that cannot open.
            if (!load.restore->taskListFailure) load.store = std::move(opening.store);
        }
    } catch (const std::exception& error) {
        load.store.reset();
        load.restore.reset();
        load.errorMessage = storeFailureMessage(error.what());
    } catch (...) {
        // Whatever failed, the load still arrives (its claim is released) and the next switch still starts.
        load.store.reset();
        load.restore.reset();
        load.errorMessage = storeFailureMessage("the project could not be loaded");
    }
}

void WorkbenchViewModel::takeStoreAndRecords(ProjectLoad& load) {
    m_tasks->release(projectLoadClaim);
    if (load.store) m_storeWriter = std::make_unique<WorkbenchStoreWriter>(std::move(load.store));
    set<WorkbenchField::stateStoreErrorMessage>(load.errorMessage);
    if (load.restore && load.restore->taskListFailure) {
        set<WorkbenchField::stateStoreErrorMessage>(storeFailureMessage(*load.restore->taskListFailure));
    } else {
        applyRestore(load, writtenDuringLoad());
    }
}

WorkbenchFieldSet WorkbenchViewModel::writtenDuringLoad() const {
    WorkbenchFieldSet written;
    for (std::size_t index = 0; index < workbenchFieldCount; ++index) {
        const auto field = static_cast<WorkbenchField>(index);
        if (m_fieldStamps[index] > m_loadBegan && draftFields().contains(field)) written.insert(field);
    }
    return written;
}

// ---- state ---------------------------------------------------------------------------------------------

void WorkbenchViewModel::publish(const WorkbenchState& next, const WorkbenchFieldSet& fields) {
    m_unloadedFields = m_unloadedFields - fields;
    markChanged(assignFields(m_state, next, fields));
}

void WorkbenchViewModel::publishExchanging(WorkbenchState& next, const WorkbenchFieldSet& fields) {
    m_unloadedFields = m_unloadedFields - fields;
    markChanged(exchangeFields(m_state, next, fields));
}

Date WorkbenchViewModel::now() const {
    return wholeSeconds(m_platform.clock->now());
}

std::string WorkbenchViewModel::withStoreFailure(std::string text) const {
    if (m_state.stateStoreErrorMessage) text += "; " + *m_state.stateStoreErrorMessage;
    return text;
}

void WorkbenchViewModel::markChanged(WorkbenchField field) {
    markChanged(WorkbenchFieldSet{field});
}

void WorkbenchViewModel::markChanged(const WorkbenchFieldSet& fields) {
    if (fields.empty()) return;
    ++m_changeCount;
    for (std::size_t index = 0; index < workbenchFieldCount; ++index) {
        if (fields.contains(static_cast<WorkbenchField>(index))) m_fieldStamps[index] = m_changeCount;
    }
    m_pendingChanges |= fields;
    if (m_changeScheduled) return;
    m_changeScheduled = true;
    // One signal per turn of the event loop, after every value of the turn is stored.
    QMetaObject::invokeMethod(this, &WorkbenchViewModel::emitChanged, Qt::QueuedConnection);
}

void WorkbenchViewModel::emitChanged() {
    m_changeScheduled = false;
    if (m_pendingChanges.empty()) return;
    const auto fields = m_pendingChanges;
    m_pendingChanges.clear();
    emit changed(fields);
}

// ---- the store -----------------------------------------------------------------------------------------

void WorkbenchViewModel::openStore(const std::string& projectPath) {
    closeStore();
    auto opening = makeStore(projectPath, m_environment.applicationSupportRoot(), m_platform.clock);
    if (opening.store) m_storeWriter = std::make_unique<WorkbenchStoreWriter>(std::move(opening.store));
    set<WorkbenchField::stateStoreErrorMessage>(std::move(opening.errorMessage));
}

void WorkbenchViewModel::closeStore() {
    if (!m_storeWriter) return;
    m_storeWriter->close();
    m_storeWriter.reset();
}

void WorkbenchViewModel::restorePersistedState() {
    if (!m_storeWriter) return;
    const WholeSecondClock clock(*m_platform.clock);
    const WorkbenchRestore restore(m_services->supervisorCoordinator, clock, m_platform.storeCallCheck);
    ProjectLoad load;
    load.restore = m_storeWriter->await<WorkbenchRestore::Result>(
        [&restore, state = m_state](LocalSQLiteStore& store) { return restore.run(store, state); });
    applyRestore(load);
}

void WorkbenchViewModel::applyRestore(ProjectLoad& load, const WorkbenchFieldSet& kept) {
    if (!m_storeWriter || !load.restore) return;
    auto& result = *load.restore;
    if (result.taskListFailure) {
        // Like a store that cannot be opened: the hub runs without it, and no save makes a fresh task the
        // newest row, which every later launch would restore in place of the user's.
        closeStore();
        set<WorkbenchField::stateStoreErrorMessage>(storeFailureMessage(*result.taskListFailure));
        return;
    }
    // Swapped in rather than copied: a large project's records would hold the GUI thread.
    publishExchanging(result.state, WorkbenchRestore::restoredFields() - kept);
    m_unloadedFields |= result.unloaded - kept;
    if (!result.saves.empty()) {
        // Each rewritten record is saved once, ahead of any later write; one that fails stays as it was
        // stored, and the next restore rewrites it again.
        m_storeWriter->enqueue([saves = std::move(result.saves), check = m_platform.storeCallCheck](
                                   LocalSQLiteStore& store) { saves.makeIn(store, check); });
    }
}

void WorkbenchViewModel::saveCurrentState() {
    if (!m_storeWriter) return;
    auto saves = WorkbenchStateSave::records(
        m_state, m_unloadedFields, [this](WorkbenchRecordSaves& batch) { m_agents->persistSupervisorSnapshot(batch); });
    m_storeWriter->request<std::size_t>(
        [saves = std::move(saves), check = m_platform.storeCallCheck](LocalSQLiteStore& store) {
            saves.makeIn(store, check);
            // Counted without reading a trace: an unreadable one counts too.
            if (check) check("countEvalTraces");
            return store.countEvalTraces();
        },
        m_tasks->deliverer<std::optional<std::size_t>>([this](std::optional<std::size_t> count) {
            if (count) set<WorkbenchField::traceHistoryCount>(static_cast<std::int64_t>(*count));
        }));
}

// ---- project switch ------------------------------------------------------------------------------------

void WorkbenchViewModel::selectProject(std::string_view folder) {
    // A switch still loading is overtaken by this one; any other claim refuses it. A persistent agent counts as
    // running from the start of its turn, before its agent said anything.
    const auto& claims = m_tasks->claims();
    const bool busy =
        std::any_of(claims.begin(), claims.end(), [](const std::string& claim) { return claim != projectLoadClaim; });
    if (busy || m_agents->anyExternalSessionRunning()) {
        set<WorkbenchField::statusMessage>(std::string(switchWhileBusyMessage));
        return;
    }
    const auto projectPath = folder.empty() ? std::string() : resolvedPath(folder);
    if (projectPath.empty() || !isDirectory(projectPath)) {
        set<WorkbenchField::statusMessage>(std::string(invalidProjectMessage));
        return;
    }

    // The old project's state is not saved first: its store keeps what its operations saved.
    auto retired = resetWorkspaceState(projectPath);
    set<WorkbenchField::taskCapabilityPreflight>(std::nullopt);
    m_state.approvedCapabilityPreflightFingerprint.reset();
    m_state.degradedContextApproval.reset();
    loadProject(projectPath, std::move(retired));
}

bool WorkbenchViewModel::isLoadingProject() const {
    return m_tasks->isClaimed(projectLoadClaim);
}

bool WorkbenchViewModel::refuseWhileProjectLoads() {
    if (!isLoadingProject()) return false;
    set<WorkbenchField::statusMessage>(std::string(projectStillLoadingMessage));
    return true;
}

void WorkbenchViewModel::loadProject(const std::string& projectPath, std::shared_ptr<WorkbenchState> retired,
                                     bool remember) {
    // The hub has no store until the new one arrives: nothing of the reset state is saved meanwhile.
    std::shared_ptr<WorkbenchStoreWriter> oldWriter(std::move(m_storeWriter));
    m_tasks->claim(projectLoadClaim);
    m_loadBegan = m_changeCount;
    set<WorkbenchField::statusMessage>(std::string(projectLoadingPrefix) + projectFolderName(projectPath));
    // The switch wins over a start that still waits for its first frame: the start's read never begins, and the
    // switch reads a catalog of its own. The read's promise goes with it, which ends the wait for it below.
    m_firstFrameWait.reset();
    m_makingStartProject = false;

    auto done = std::make_shared<std::promise<void>>();
    auto previous = std::exchange(m_previousLoad, done->get_future().share());
    auto work = [oldWriter, retired, previous, done, projectPath, remember, services = m_services,
                 settingsFile = m_settings.fileName(), settingsFormat = m_settings.format(),
                 root = m_environment.applicationSupportRoot(), platform = m_platform,
                 state = m_state](std::stop_token stop) mutable {
        auto load = std::make_shared<ProjectLoad>();
        try {
            retired.reset();
            // An earlier switch's worker may still be closing a store this one is about to read, or
            // remembering its folder.
            if (previous.valid()) previous.wait();
            if (remember) rememberLastProjectOffTheGuiThread(settingsFile, settingsFormat, projectPath);
            // The old store's queued writes are made before it closes.
            if (oldWriter) oldWriter->close();
            oldWriter.reset();
            if (!stop.stop_requested()) {
                openAndRestore(*load, projectPath, *services, root, platform, std::move(state));
                readProjectFiles(*load, projectPath, *services);
            }
        } catch (const std::exception& error) {
            load->store.reset();
            load->restore.reset();
            load->errorMessage = storeFailureMessage(error.what());
        } catch (...) {
            // Whatever failed, the switch still arrives (its claim is released) and the next one still starts.
            load->store.reset();
            load->restore.reset();
            load->errorMessage = storeFailureMessage("the project could not be loaded");
        }
        // Dropped here rather than on the GUI thread when a later switch already won.
        if (stop.stop_requested()) load->store.reset();
        done->set_value();
        return load;
    };
    m_tasks->start<std::shared_ptr<ProjectLoad>>(
        std::move(work), [this](std::shared_ptr<ProjectLoad> load) { applyProjectLoad(std::move(*load)); });
}

void WorkbenchViewModel::readProjectFiles(ProjectLoad& load, const std::string& projectPath,
                                          const WorkbenchServices& services) {
    load.docsIssues = services.docsChecker.check(projectPath);
    load.projectCatalog = services.projectCatalogReader.projects(projectPath);
    load.policy = services.localPolicyEngine.load(projectPath);
}

void WorkbenchViewModel::applyProjectFiles(ProjectLoad& load) {
    if (load.policy) publishProjectPolicy(std::move(*load.policy));
    set<WorkbenchField::docsIssues>(std::move(load.docsIssues));
    set<WorkbenchField::projectCatalog>(std::move(load.projectCatalog));
}

void WorkbenchViewModel::applyProjectLoad(ProjectLoad load) {
    takeStoreAndRecords(load);

    const auto projectPath = m_state.selectedProjectPath;
    ensureSelectedProjectTarget();
    m_pipeline->refreshModelRoutes();
    m_pipeline->refreshAdvancedCapabilities();
    applyProjectFiles(load);
    set<WorkbenchField::statusMessage>(
        withStoreFailure(std::string(projectSelectedPrefix) + projectFolderName(projectPath)));
}

std::shared_ptr<WorkbenchState> WorkbenchViewModel::resetWorkspaceState(const std::string& projectPath) {
    // Everything still running for the old project is stopped without waiting, and whatever it still
    // reports is dropped: the generation moves on before any field changes.
    m_agents->stopAllSessions();
    m_tasks->cancelAll();
    m_tasks->advanceGeneration();

    auto next = std::make_shared<WorkbenchState>(initialState(startValues(projectPath, now()), now()));
    next->projectPolicy = m_services->localPolicyEngine.load(projectPath);
    // What the user typed and has not sent stays with its project, in memory only, for as long as the application
    // runs: a switch back finds it, where the reset would have put the defaults in its place without a word.
    assignFields(m_unsentByProject[m_state.selectedProjectPath], m_state, unsentFields());
    if (const auto kept = m_unsentByProject.find(projectPath); kept != m_unsentByProject.end()) {
        assignFields(*next, kept->second, unsentFields());
    }
    publishExchanging(*next, resetFields());
    m_state.approvedCapabilityPreflightFingerprint.reset();
    return next;
}

// ---- project status, catalog, policy and roster ---------------------------------------------------------

void WorkbenchViewModel::refreshProjectStatus() {
    if (m_makingStartProject) {
        // Its documents are not written yet: they are checked, and the status shown, once the project has loaded.
        m_projectStatusShown = true;
        set<WorkbenchField::statusMessage>(std::string(projectLoadingPrefix) +
                                           projectFolderName(m_state.selectedProjectPath));
        return;
    }
    set<WorkbenchField::docsIssues>(m_services->docsChecker.check(m_state.selectedProjectPath));
    set<WorkbenchField::statusMessage>(withStoreFailure(projectStatusText()));
    m_projectStatusShown = true;
}

std::string WorkbenchViewModel::projectStatusText() const {
    const auto count = m_state.docsIssues.size();
    return count > 0 ? "Docs checklist has " + std::to_string(count) + " issue(s)"
                     : std::string(governedDocsPresentMessage);
}

void WorkbenchViewModel::refreshProjectCatalog() {
    readProjectCatalog(true);
}

void WorkbenchViewModel::readProjectCatalog(bool report) {
    const auto read = ++m_catalogRead;
    // A start's read still to begin would only repeat this one.
    if (m_firstFrameWait) m_firstFrameWait->catalog = false;
    // No claim: the user may switch meanwhile, and the switch reads the catalog of its own.
    m_tasks->start<std::vector<ProjectCatalogEntry>>(
        [services = m_services, projectPath = m_state.selectedProjectPath](std::stop_token) {
            return services->projectCatalogReader.projects(projectPath);
        },
        [this, read, report](std::vector<ProjectCatalogEntry> catalog) {
            if (read != m_catalogRead) return;
            const auto available = std::count_if(catalog.begin(), catalog.end(),
                                                 [](const ProjectCatalogEntry& entry) { return entry.isAvailable; });
            set<WorkbenchField::projectCatalog>(std::move(catalog));
            if (report) {
                set<WorkbenchField::statusMessage>("Project catalog refreshed with " + std::to_string(available) +
                                                   " available project(s)");
            }
        });
}

void WorkbenchViewModel::refreshProjectPolicy() {
    publishProjectPolicy(m_services->localPolicyEngine.load(m_state.selectedProjectPath));
}

void WorkbenchViewModel::publishProjectPolicy(PolicyLoadResult policy) {
    const auto errorMessage = policy.errorMessage;
    set<WorkbenchField::projectPolicy>(std::move(policy));
    if (errorMessage) set<WorkbenchField::statusMessage>(*errorMessage);
}

void WorkbenchViewModel::ensureSelectedProjectTarget() {
    // A roster that could not be read may hold the project already: an entry added now would stand
    // beside it once the roster reads again.
    if (m_unloadedFields.contains(WorkbenchField::orchestrationProjects)) return;
    const auto projectPath = resolvedPath(m_state.selectedProjectPath);
    const auto& roster = m_state.orchestrationProjects;
    const auto entry = std::find_if(roster.begin(), roster.end(),
                                    [&](const OrchestrationProject& project) { return project.path == projectPath; });
    // Inspected while the window builds and fills the project's views: no one asked for it.
    if (entry == roster.end()) {
        m_workspace->addOrchestrationProject(projectPath, WorkspaceController::Inspection::behindTheWindow);
    } else if (!entry->available) {
        m_workspace->inspectOrchestrationProject(entry->id, WorkspaceController::Inspection::behindTheWindow);
    }
}

}  // namespace tolvarine
