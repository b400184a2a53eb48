// The state hub: the one object behind every window. It holds the whole state of the selected project,
// the fixed services, the task registry, the ordered writer of the open store and the three operation
// groups; it starts the application on a project, switches projects and reports through the status line.
#pragma once

#include "foundation/Dates.hpp"
#include "state/WorkbenchEnvironment.hpp"
#include "state/WorkbenchField.hpp"
#include "state/WorkbenchPlatform.hpp"
#include "state/WorkbenchServiceArguments.hpp"
#include "state/WorkbenchStartValues.hpp"
#include "state/WorkbenchState.hpp"

#include <QObject>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

class QSettings;

namespace tolvarine {

class AgentSessionController;
class LocalSQLiteStore;
class TaskPipelineController;
class WorkbenchServices;
class WorkbenchStoreWriter;
class WorkbenchTasks;
class WorkspaceController;

/// Lives on the GUI thread, as do all its operations: they check, report, and hand slow work to the task
/// registry; none of them blocks on an outside program or the network, or runs a nested event loop.
class WorkbenchViewModel final : public QObject {
    Q_OBJECT

public:
    // ---- settings keys and environment variables ----
    static constexpr std::string_view lastProjectPathKey = "Tolvarine.lastProjectPath";
    static constexpr std::string_view syncBaseURLKey = "Tolvarine.syncBaseURL";
    static constexpr std::string_view syncProjectIDKey = "Tolvarine.syncProjectID";
    static constexpr std::string_view syncBaseURLVariable = "TOLVARINE_SYNC_BASE_URL";
    static constexpr std::string_view syncProjectIDVariable = "TOLVARINE_PROJECT_ID";
    /// The record service used when neither the settings nor the environment name one: none, so nothing
    /// is ever sent to a host the user did not choose.
    static constexpr std::string_view defaultSyncBaseURL = "";

    // ---- the default records of a fresh task ----
    static constexpr std::string_view defaultTaskPrompt = "检查当前项目并只输出建议，不修改文件。";
    static constexpr std::string_view taskTitleSuffix = " local execution loop";
    static constexpr std::string_view readyStatus = "Ready";
    static constexpr std::int64_t contextTokenBudget = 12'000;
    static constexpr std::string_view currentFilesEvidenceTitle = "Current repo files";
    static constexpr std::string_view currentFilesEvidenceExcerpt =
        "Current files outrank docs and memory when assembling task context.";
    static constexpr std::string_view currentFilesEvidenceLabel = "workspace";
    static constexpr std::int64_t currentFilesEvidenceTokens = 24;
    static constexpr std::string_view harnessEvidenceTitle = "QOB delivery harness";
    static constexpr std::string_view harnessEvidenceExcerpt =
        "Harness scripts provide task contracts, verification plans, and review cards when present.";
    static constexpr std::string_view harnessEvidenceLabel = "local memory";
    static constexpr std::int64_t harnessEvidenceTokens = 28;
    static constexpr std::string_view pendingSkippedCheck = "No commands have run from the UI yet.";
    static constexpr std::string_view pendingResidualRisk =
        "Cloud sync requires configured project authentication and a successful runtime attempt.";
    static constexpr std::string_view pendingDocsStatus = "pending";
    static constexpr std::string_view unknownGitStatus = "unknown";
    static constexpr std::string_view localRemoteStatus = "local only; governed cloud sync is explicit and has not run";
    static constexpr std::string_view versionFile = "docs/project-metadata.json";
    static constexpr std::string_view versionKey = "currentVersion";
    static constexpr std::string_view unknownVersion = "unknown";
    /// A larger version file is not read.
    static constexpr std::size_t maximumVersionFileBytes = 1'048'576;

    // ---- status texts ----
    static constexpr std::string_view storeFailurePrefix = "local state unavailable: ";
    /// User-perceived characters kept of the redacted reason; the prefix does not count.
    static constexpr std::size_t storeFailureReasonLength = 500;
    static constexpr std::string_view switchWhileBusyMessage =
        "Wait for current local and external agent operations before switching projects";
    static constexpr std::string_view invalidProjectMessage = "Choose a valid project directory";
    static constexpr std::string_view projectSelectedPrefix = "Project selected: ";
    static constexpr std::string_view governedDocsPresentMessage = "Governed docs present";
    /// The status line while a switched-to project's store opens and its records are read.
    static constexpr std::string_view projectLoadingPrefix = "Loading project: ";
    static constexpr std::string_view projectStillLoadingMessage = "Wait until the project has loaded";

    /// What opening a project's store gave: exactly one of the two is present.
    struct StoreOpening {
        std::shared_ptr<LocalSQLiteStore> store;
        std::optional<std::string> errorMessage;
    };

    // ---- start-up ----

    /// When the start-up's store opens and its records are read: `awaited` before the hub is returned (what follows
    /// sees the restored state), or `afterStart` on a worker, as a switch reads them, so that the window is shown
    /// meanwhile. The hub is then loading its project (isLoadingProject()) until they arrive. `afterFirstFrame`, for a
    /// window still to be drawn: as afterStart, but the store's opening and read, and the catalog's read, begin only
    /// once firstFrameShown() says the window's first frame is drawn, or firstFrameWait after the start, whichever
    /// comes first; the first frame pays for neither. A project folder still to be made is made, and its records
    /// read, at once. The hub is loading its project from the start on.
    enum class Restore { awaited, afterStart, afterFirstFrame };
    /// The longest a start (Restore::afterFirstFrame) holds its records' and its catalog's reads for the first frame.
    static constexpr std::chrono::milliseconds firstFrameWait{2000};

    /// A start's project folder still to be made (the sample project of a first start): the folder, and the work that
    /// makes it, which returns whether the folder is ready and ends early once its stop is requested (the hub closes,
    /// or the user switches to another project meanwhile).
    struct ProjectToMake {
        std::string folder;
        std::function<bool(std::stop_token)> make;
    };

    /// The one hub of the application: the project of `defaultProjectPath`, its default records, the
    /// standard services, then the start-up sequence. Never fails: a store that cannot open is reported on
    /// the status line and the hub runs without persistence. With `toMake`, the hub starts on that folder instead and
    /// the start's worker makes it first (Restore::awaited: before this returns): meanwhile the hub is loading its
    /// project; once made, its store opens and its files (documents, policy, version, catalog) are read as a switch
    /// reads them. A folder that could not be made gives way to the project of `defaultProjectPath`, loaded as a
    /// switch loads it but not remembered.
    static std::unique_ptr<WorkbenchViewModel> bootstrap(QSettings& settings, WorkbenchEnvironment environment,
                                                         WorkbenchPlatform platform, Restore restore = Restore::awaited,
                                                         std::optional<ProjectToMake> toMake = std::nullopt);
    /// The same on the running process's environment and the system's platform services.
    static std::unique_ptr<WorkbenchViewModel> bootstrap(QSettings& settings);

    /// The folder of `Tolvarine.lastProjectPath` when the key holds a text naming an existing folder,
    /// else the current folder when it can be read, else the home folder; standardised, links resolved.
    static std::string defaultProjectPath(const QSettings& settings, const WorkbenchEnvironment& environment);

    /// "currentVersion" of the project's docs/project-metadata.json when it is a text, redacted; absent
    /// when the file is missing, unreadable, too large, not a JSON object, or the value is not a text.
    static std::optional<std::string> projectVersion(std::string_view projectPath);

    /// Opens (creating or moving it first, as the locator decides) the project's store under
    /// `applicationSupportRoot`; a failure of either step becomes `storeFailureMessage` of its text.
    static StoreOpening makeStore(std::string_view projectPath,
                                  const std::optional<std::string>& applicationSupportRoot,
                                  std::shared_ptr<const Clock> clock = nullptr);

    /// "local state unavailable: " followed by the reason, redacted, then cut to 500 characters.
    static std::string storeFailureMessage(std::string_view reason);

    /// The default records of a fresh task in the folder: its prompt (which reads as a review), the
    /// task, its context pack with the two seed items, the pending verification report and the sync
    /// record, the status "Ready"; every time stamp `now` (callers pass whole seconds).
    static WorkbenchStartValues startValues(std::string projectPath, Date now);

    /// The folder's name as titles and the status line show it: its last component, "/" for the root.
    static std::string projectFolderName(std::string_view projectPath);

    /// Builds the services, then runs the start-up sequence: store, restore, review-feedback target,
    /// roster entry, routes, capability board, policy, status line. `settings` must outlive the hub. With `restore`
    /// afterStart, the steps from the store to the routes and board follow when the records arrive.
    /// `makeProject`: the work that makes the start's folder first (see ProjectToMake), for a restore after the start.
    WorkbenchViewModel(WorkbenchStartValues start, WorkbenchServiceArguments serviceArguments, QSettings& settings,
                       WorkbenchEnvironment environment, WorkbenchPlatform platform, Restore restore = Restore::awaited,
                       std::function<bool(std::stop_token)> makeProject = {}, QObject* parent = nullptr);
    /// Stops every worker, live turn and session of the hub, waits for its workers, and flushes and
    /// closes the store.
    ~WorkbenchViewModel() override;

    /// What the destructor does, for the window's close: afterwards no worker of the hub runs and every
    /// child process it started has been told to end (the reaper ends what outlives the grace). Calling it
    /// again does nothing more.
    void close();

    // ---- state ----

    const WorkbenchState& state() const { return m_state; }

    /// Stores a published field's new value and marks it changed; an equal value changes nothing. The
    /// hub emits `changed` once, at the next turn of the event loop, with every field marked until then.
    template <WorkbenchField Field>
    void set(typename WorkbenchFieldTraits<Field>::Type value) {
        // Written, even with the value it has: what the field holds is no longer a fallback.
        m_unloadedFields.erase(Field);
        auto& stored = m_state.*WorkbenchFieldTraits<Field>::member;
        if (stored == value) return;
        stored = std::move(value);
        markChanged(Field);
    }

    /// Applies `change` to a copy of the field's value and stores the result as `set` does.
    template <WorkbenchField Field, typename Change>
    void update(Change&& change) {
        auto value = m_state.*WorkbenchFieldTraits<Field>::member;
        std::forward<Change>(change)(value);
        set<Field>(std::move(value));
    }

    /// Changes the field's value where it is stored, for large values whose copy would hold the GUI thread:
    /// `change` returns whether it changed anything, and only then is the field marked changed.
    template <WorkbenchField Field, typename Change>
    void modify(Change&& change) {
        m_unloadedFields.erase(Field);
        if (std::forward<Change>(change)(m_state.*WorkbenchFieldTraits<Field>::member)) markChanged(Field);
    }
    /// A number that grows whenever the field's value changes (0 before its first change): work derived
    /// from fields is redone only when one of their stamps moved.
    std::uint64_t fieldStamp(WorkbenchField field) const { return m_fieldStamps[static_cast<std::size_t>(field)]; }

    /// Stores those of `fields` whose value in `next` differs, and marks them changed.
    void publish(const WorkbenchState& next, const WorkbenchFieldSet& fields);
    /// The same by swapping the values: `next` is left with the ones they replaced.
    void publishExchanging(WorkbenchState& next, const WorkbenchFieldSet& fields);

    /// The stored fields whose rows the last restore could not read (a database error, or a row that does
    /// not decode). Each holds its fallback instead, and the whole-state save leaves its stored rows alone
    /// until the field is written (by an operation or the user's form) or a later restore reads it.
    const WorkbenchFieldSet& unloadedFields() const { return m_unloadedFields; }

    /// The plain (unobserved) values of the state: the research fingerprint the user approved, and the
    /// one-time approval of a degraded context.
    std::optional<std::string>& approvedCapabilityPreflightFingerprint() {
        return m_state.approvedCapabilityPreflightFingerprint;
    }
    std::optional<DegradedContextApproval>& degradedContextApproval() { return m_state.degradedContextApproval; }

    // ---- what the operations work with ----

    const WorkbenchServices& services() const { return *m_services; }
    /// For workers, which keep the services alive while they run.
    std::shared_ptr<const WorkbenchServices> sharedServices() const { return m_services; }
    WorkbenchTasks& tasks() { return *m_tasks; }
    /// The open store's ordered writer; null while the hub has no store.
    WorkbenchStoreWriter* storeWriter() { return m_storeWriter.get(); }
    bool hasStore() const { return m_storeWriter != nullptr; }
    const WorkbenchEnvironment& environment() const { return m_environment; }
    const WorkbenchPlatform& platform() const { return m_platform; }
    QSettings& settings() { return m_settings; }
    /// The time the hub stamps records with: whole seconds, as the store keeps them.
    Date now() const;
    /// The text, followed by "; " and the store's failure message while the store could not be opened, so
    /// that the failure stays in view.
    std::string withStoreFailure(std::string text) const;

    TaskPipelineController& pipeline() { return *m_pipeline; }
    AgentSessionController& agents() { return *m_agents; }
    WorkspaceController& workspace() { return *m_workspace; }

    // ---- operations of the hub ----

    /// Switches to another project folder (standardised, links resolved): refused while busy or while a
    /// persistent session runs, or when the folder is not an existing folder. Stops the old project's
    /// sessions and work without waiting, resets every per-project field, remembers the folder, and returns
    /// while the project loads: a worker flushes and closes the old store, opens the new one and reads its
    /// records; they are applied when they arrive, and the roster, routes, board, policy and status line
    /// follow. A switch made while another one loads wins: the earlier one's records are dropped.
    void selectProject(std::string_view folder);
    /// True from a switch (or a start that reads its records after it) until its project's store and records have
    /// arrived (the hub is busy meanwhile and has no store, so nothing of the reset state is saved over the
    /// project's). A draft of a restored field the user typed meanwhile keeps what was typed.
    bool isLoadingProject() const;
    /// For operations that need the project's restored state: while it loads, says so on the status line
    /// and returns true.
    bool refuseWhileProjectLoads();
    /// The window's first frame is drawn (Restore::afterFirstFrame): the start's store opens and its records are read
    /// on a worker, applied when they arrive, and the catalog's read begins. Later calls, and calls with another
    /// Restore, do nothing.
    void firstFrameShown();

    /// Re-runs the documentation check of the selected project and reports it.
    void refreshProjectStatus();
    /// Re-reads the catalog of known projects on a worker and, when it arrives, reports how many are
    /// available. A large agent file takes far longer to read than a GUI step may.
    void refreshProjectCatalog();
    /// Reloads the selected project's policy; a load error goes to the status line.
    void refreshProjectPolicy();
    /// Publishes a policy of the selected project read elsewhere (on a worker), as refreshProjectPolicy() does.
    void publishProjectPolicy(PolicyLoadResult policy);
    /// Puts the selected project (links resolved) on the roster and inspects it, or inspects its entry
    /// again when it is not available; start-up and the switch call it.
    void ensureSelectedProjectTarget();

    /// Brings the project's persisted records into the state: the task saved last and its records, and
    /// the project-wide lists; records of work the previous launch left running are stopped and saved
    /// back. The store's reads run on its writer, after the writes queued before them, while the GUI
    /// thread waits, so what follows at start-up sees the restored state (a switch reads on a worker instead). Nothing
    /// without a store. A task list that cannot be read is handled like a store that cannot be opened: the store is
    /// closed and `stateStoreErrorMessage` tells why, so no save puts a fresh task over the user's.
    void restorePersistedState();
    /// Writes the persistent part of the state to the project's store, in one transaction with a
    /// savepoint per record (a record that fails is left out alone), and then counts the stored traces
    /// into `traceHistoryCount`. The GUI thread only copies the records; the store writer writes them.
    /// Nothing without a store.
    void saveCurrentState();

signals:
    /// The published fields stored since the last emission; once per turn of the event loop at most.
    void changed(const tolvarine::WorkbenchFieldSet& fields);
    /// A persistent agent's turn has ended and let go of its task entry (a chained follow-up may already
    /// have registered the next one under the same id).
    void externalSessionTaskEnded(const tolvarine::Uuid& sessionID);

private:
    struct ProjectLoad;

    void runStartupSequence(Restore restore, std::function<bool(std::stop_token)> makeProject);
    /// The start-up's steps after the restore: the review-feedback target, the roster entry, routes and board.
    void completeStart();
    /// The start's store and records, read on a worker (Restore::afterStart), after its folder was made when
    /// `makeProject` is given.
    void loadStartProject(std::function<bool(std::stop_token)> makeProject);
    void applyStartLoad(ProjectLoad load);
    /// What a start's and a switch's load both do on arrival: the claim released, the store taken (or its failure
    /// shown), the records applied around the drafts typed meanwhile.
    void takeStoreAndRecords(ProjectLoad& load);
    /// On a worker: opens the project's store and reads its records into `load` (a task list that cannot be read
    /// leaves the store closed, as a store that cannot open).
    static void openAndRestore(ProjectLoad& load, const std::string& projectPath, const WorkbenchServices& services,
                               const std::optional<std::string>& root, const WorkbenchPlatform& platform,
                               WorkbenchState state);
    /// On a worker: what a switch reads of the project's files (documents, catalog, policy).
    static void readProjectFiles(ProjectLoad& load, const std::string& projectPath, const WorkbenchServices& services);
    /// Applies what readProjectFiles() read.
    void applyProjectFiles(ProjectLoad& load);
    /// The drafts written since the running load began: they keep what was written.
    WorkbenchFieldSet writtenDuringLoad() const;
    /// The line refreshProjectStatus() shows, without the store's failure.
    std::string projectStatusText() const;
    /// Reads the catalog on a worker and publishes it, with the count of available projects on the status
    /// line when `report`; a read started later, or a switch, overtakes it.
    void readProjectCatalog(bool report);
    /// `remember`: the folder becomes the one a later start opens.
    void loadProject(const std::string& projectPath, std::shared_ptr<WorkbenchState> retired, bool remember = true);
    void applyProjectLoad(ProjectLoad load);
    /// `kept`: restored fields that keep the hub's value.
    void applyRestore(ProjectLoad& load, const WorkbenchFieldSet& kept = {});
    /// Returns the state the reset replaced, to be freed off the GUI thread.
    std::shared_ptr<WorkbenchState> resetWorkspaceState(const std::string& projectPath);
    void openStore(const std::string& projectPath);
    void closeStore();
    void markChanged(WorkbenchField field);
    void markChanged(const WorkbenchFieldSet& fields);
    void emitChanged();

    QSettings& m_settings;
    WorkbenchEnvironment m_environment;
    WorkbenchPlatform m_platform;
    WorkbenchState m_state;
    std::shared_ptr<const WorkbenchServices> m_services;
    std::unique_ptr<WorkbenchTasks> m_tasks;
    std::unique_ptr<WorkbenchStoreWriter> m_storeWriter;
    std::unique_ptr<TaskPipelineController> m_pipeline;
    std::unique_ptr<AgentSessionController> m_agents;
    std::unique_ptr<WorkspaceController> m_workspace;
    WorkbenchFieldSet m_pendingChanges;
    std::array<std::uint64_t, workbenchFieldCount> m_fieldStamps{};
    std::uint64_t m_changeCount = 0;
    WorkbenchFieldSet m_unloadedFields;
    bool m_changeScheduled = false;
    /// Ready once the latest switch's worker is done with the stores: the next switch's worker waits for
    /// it, so a project's writes are made before any switch reads it again.
    std::shared_future<void> m_previousLoad;
    /// The change count when the running load began (see writtenDuringLoad()).
    std::uint64_t m_loadBegan = 0;
    /// The project's status was shown (refreshProjectStatus()) since the start.
    bool m_projectStatusShown = false;
    /// The start's folder is still being made (ProjectToMake): its files are not there to be read yet.
    bool m_makingStartProject = false;
    /// Each project's unsent fields (the prompt, the pull request's title and body, the comment being written), as
    /// they stood when the user left it: in memory only, never stored.
    std::map<std::string, WorkbenchState> m_unsentByProject;
    /// The latest catalog read started: an earlier one that arrives after it is dropped.
    std::uint64_t m_catalogRead = 0;
    /// What a start (Restore::afterFirstFrame) holds until the first frame: the beginning of its records' read, and
    /// its catalog read unless another read (a refresh) began meanwhile. Absent when nothing waits for a frame; a
    /// switch ends it.
    struct FirstFrameWait {
        std::function<void()> beginLoad;
        bool catalog = true;
    };
    std::optional<FirstFrameWait> m_firstFrameWait;
};

}  // namespace tolvarine
