/*
 * Rebuilds the workbench state from the store by walking a fixed table of steps over a private
 * copy of the state. A step fetches rows, picks those that belong to the task or project, applies
 * the relaunch rules and writes its fields; records that need storing again are queued in the
 * result, not saved here. Later steps read what earlier ones left in the state, so the table's
 * order matters. A step that finds nothing or fails falls back as its row says, and only a failure
 * of the first step ends the restore without a state.
 */
#include "state/WorkbenchRestore.hpp"

#include "evidence/KnowledgeNamespace.hpp"
#include "planning/GoalPlanLegacyProjection.hpp"
#include "planning/PlanReconciler.hpp"
#include "review/PullRequestCheckSnapshot.hpp"
#include "state/WorkbenchRelaunchRecovery.hpp"
#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <set>
#include <string_view>

namespace tolvarine {
namespace {

/// What a step leaves in its fields when it takes no row, or when its fetch fails.
enum class Fallback {
    /// The fields keep their values.
    unchanged,
    /// The fields take their initial values: an empty list, an absent record.
    emptied,
    /// New default conversation limits, in the settings and their draft.
    defaultSettings,
    /// The decision ledger of the restored trace, when it carries one; else unchanged.
    ledgerOfTrace,
};

/// What a step needs from the steps before it; without it the step is skipped.
enum class Needs { nothing, executionRun, pullRequestRecord, planRevision };

// Declared ahead because a Step holds a pointer to one of its member functions.
class RestoreRun;

// One row of the restore table. The row, not the member function, decides what happens to the
// fields when nothing is found or the fetch fails, so that policy can be read and changed in one
// place.
struct Step {
    // Matters for step 1, which run() singles out: its failure ends the restore.
    int number;
    /// The store operation the step fetches with; empty for the plan assembly, which reads nothing.
    std::string_view operation;
    // Checked right before the step runs, so it sees what the steps above it in the table
    // produced.
    Needs needs;
    // These are the fields a fallback resets and a failed fetch reports as unloaded. A field that
    // a step writes but does not list here gets neither treatment.
    WorkbenchFieldSet fields;
    Fallback noRowTaken;
    Fallback fetchFailed;
    /// Fetches and writes the step's fields; false when it took no row. Throws when the fetch fails,
    /// before any field is written.
    bool (RestoreRun::*take)();
};

using F = WorkbenchField;

/// Every step does its whole work in one pass over the rows it fetched.
class RestoreRun {
public:
    // Keeps references to all six arguments, so each must outlive the call of run().
    RestoreRun(LocalSQLiteStore& store, WorkbenchState& state, const WorkbenchRelaunchRecovery& rules,
               const Clock& clock, const WorkbenchRecordSaves::CallCheck& check, WorkbenchRestore::Result& result)
        : m_store(store), m_state(state), m_rules(rules), m_clock(clock), m_check(check), m_result(result) {}

    void run();

private:
    static const std::vector<Step>& steps();

    // The check goes first and may throw, which makes a refused call look just like a failed fetch
    // to run(). The name it is given comes from the current step's row, so the row's operation and
    // the Fetch argument have to agree.
    template <auto Fetch>
    auto fetch() {
        if (m_check) m_check(m_step->operation);
        return (m_store.*Fetch)();
    }

    // Compares with the task now in the state, so step 1 must have run before. When the store has
    // no task, this is the id of the task the state came in with.
    template <typename Record>
    bool ofTask(const Record& record) const {
        return record.taskID == m_state.taskRun.id;
    }
    /// The first row of the task, in store order.
    template <typename Record>
    const Record* firstOfTask(const std::vector<Record>& rows) const {
        // The result points into rows, so callers keep the fetched vector in a local variable
        // until they have copied the record.
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Record& row) { return ofTask(row); });
        return found == rows.end() ? nullptr : &*found;
    }
    template <typename Record>
    std::vector<Record> everyOfTask(std::vector<Record> rows) const {
        // Takes the rows by value and filters them in place, keeping the store order of those that
        // remain. No match gives an empty list, not a failure.
        std::erase_if(rows, [&](const Record& row) { return !ofTask(row); });
        return rows;
    }

    bool applies(Needs needs) const;
    void fallBack(Fallback fallback, const WorkbenchFieldSet& fields);

    bool taskRun();
    bool contextPack();
    bool verificationReport();
    bool syncRecords();
    bool customModels();
    bool roleModelBindings();
    bool projectModelSettings();
    bool diffReviewReport();
    bool diffReviewComments();
    bool evalTrace();
    bool executionRun();
    bool executionEvents();
    bool runEvaluation();
    bool knowledgeSources();
    bool knowledgeCards();
    bool knowledgeLinks();
    bool knowledgeSnapshot();
    bool regressionCases();
    bool pullRequestRecord();
    bool remoteReviewComments();
    bool pullRequestChecks();
    bool promptAssembly();
    bool harnessReport();
    bool multiAgentPlan();
    bool planRevisions();
    bool taskCheckResults();
    bool taskCheckpoints();
    bool taskUpdateProposals();
    bool modelSelectionRecords();
    bool planAssembly();
    bool chiefBrief();
    bool chiefDecisionLedger();
    bool appServerTranscript();
    bool claudeCodeTranscript();
    bool managedWorktrees();
    bool combinedDiffReview();
    bool externalAgentSessions();
    bool supervisorSnapshot();
    bool orchestrationProjects();
    bool crossProjectPlan();

    LocalSQLiteStore& m_store;
    WorkbenchState& m_state;
    const WorkbenchRelaunchRecovery& m_rules;
    const Clock& m_clock;
    const WorkbenchRecordSaves::CallCheck& m_check;
    WorkbenchRestore::Result& m_result;
    // Set by run() before each step; fetch() reads the operation name through it and must not be
    // called earlier.
    const Step* m_step = nullptr;
    /// The run step 11 took, and the pull request step 19 took: steps 12, 13, 20 and 21 follow them.
    std::optional<ExecutionRun> m_run;
    std::optional<PullRequestRecord> m_pullRequest;
    /// The task's records of that pull request, m_pullRequest's own and those of earlier pushes to it.
    std::set<Uuid> m_recordsOfPullRequest;
};

// clang-format off
const std::vector<Step>& RestoreRun::steps() {
    using enum Fallback;
    // Built on the first call and shared by later restores, so it holds nothing that belongs to
    // one run. The order carries dependencies: step 1 sets the task that later filters compare
    // with, step 10 loads the trace that step 32 may fall back on, and step 30 reads what steps 2,
    // 13, 17, 25, 27 and 29 left in the state.
    static const std::vector<Step> table{
        // step, fetch, needs, fields written, no row taken, fetch failed, how
        {1, "fetchTaskRuns", Needs::nothing, {F::taskRun}, unchanged, unchanged, &RestoreRun::taskRun},
        {2, "fetchContextPacks", Needs::nothing, {F::contextPack}, unchanged, unchanged, &RestoreRun::contextPack},
        {3, "fetchVerificationReports", Needs::nothing, {F::verificationReport}, unchanged, unchanged,
         &RestoreRun::verificationReport},
        {4, "fetchSyncRecords", Needs::nothing, {F::syncRecords}, unchanged, unchanged, &RestoreRun::syncRecords},
        {5, "fetchUserModelEndpoints", Needs::nothing, {F::customModels}, unchanged, unchanged,
         &RestoreRun::customModels},
        {6, "fetchRoleModelBindings", Needs::nothing, {F::roleModelBindings}, emptied, emptied,
         &RestoreRun::roleModelBindings},
        {7, "fetchProjectModelSettings", Needs::nothing, {F::projectModelSettings, F::projectModelSettingsDraft},
         defaultSettings, defaultSettings, &RestoreRun::projectModelSettings},
        {8, "fetchDiffReviewReports", Needs::nothing, {F::diffReviewReport}, unchanged, unchanged,
         &RestoreRun::diffReviewReport},
        {9, "fetchDiffReviewComments", Needs::nothing, {F::diffReviewComments}, emptied, unchanged,
         &RestoreRun::diffReviewComments},
        // The count is written whenever the fetch succeeds; the two fields below only with a trace of the task.
        {10, "fetchEvalTraces", Needs::nothing, {F::evalTrace, F::agentWorkResults}, unchanged, unchanged,
         &RestoreRun::evalTrace},
        {11, "fetchExecutionRuns", Needs::nothing, {F::executionRun}, unchanged, unchanged, &RestoreRun::executionRun},
        {12, "fetchExecutionEvents", Needs::executionRun, {F::executionEvents}, emptied, emptied,
         &RestoreRun::executionEvents},
        {13, "fetchRunEvaluations", Needs::executionRun, {F::runEvaluation}, emptied, emptied,
         &RestoreRun::runEvaluation},
        {14, "fetchKnowledgeSources", Needs::nothing, {F::knowledgeSources}, emptied, emptied,
         &RestoreRun::knowledgeSources},
        {15, "fetchKnowledgeCards", Needs::nothing, {F::knowledgeCards}, emptied, emptied, &RestoreRun::knowledgeCards},
        {16, "fetchKnowledgeLinks", Needs::nothing, {F::knowledgeLinks}, emptied, emptied, &RestoreRun::knowledgeLinks},
        {17, "fetchKnowledgeSnapshots", Needs::nothing, {F::knowledgeSnapshot}, emptied, unchanged,
         &RestoreRun::knowledgeSnapshot},
        {18, "fetchRegressionCases", Needs::nothing, {F::regressionCases}, emptied, unchanged,
         &RestoreRun::regressionCases},
        {19, "fetchPullRequestRecords", Needs::nothing, {F::pullRequestRecord}, unchanged, unchanged,
         &RestoreRun::pullRequestRecord},
        {20, "fetchRemoteReviewComments", Needs::pullRequestRecord, {F::remoteReviewComments}, emptied, unchanged,
         &RestoreRun::remoteReviewComments},
        {21, "fetchPullRequestCheckSnapshots", Needs::pullRequestRecord, {F::pullRequestChecks}, unchanged, unchanged,
         &RestoreRun::pullRequestChecks},
        {22, "fetchPromptAssemblies", Needs::nothing, {F::promptAssembly}, unchanged, unchanged,
         &RestoreRun::promptAssembly},
        {23, "fetchHarnessExecutionReports", Needs::nothing, {F::harnessReport}, unchanged, unchanged,
         &RestoreRun::harnessReport},
        {24, "fetchMultiAgentCodingPlans", Needs::nothing, {F::multiAgentPlan}, unchanged, unchanged,
         &RestoreRun::multiAgentPlan},
        {25, "fetchPlanRevisions", Needs::nothing, {F::goalPlanHistory, F::goalPlanRevision}, emptied, unchanged,
         &RestoreRun::planRevisions},
        {26, "fetchTaskCheckResults", Needs::nothing, {F::taskCheckResults}, emptied, emptied,
         &RestoreRun::taskCheckResults},
        {27, "fetchTaskCheckpoints", Needs::nothing, {F::taskCheckpoints}, emptied, emptied,
         &RestoreRun::taskCheckpoints},
        {28, "fetchTaskUpdateProposals", Needs::nothing, {F::taskUpdateProposals}, emptied, emptied,
         &RestoreRun::taskUpdateProposals},
        {29, "fetchModelSelectionRecords", Needs::planRevision, {F::modelSelectionRecords}, emptied, emptied,
         &RestoreRun::modelSelectionRecords},
        {30, "", Needs::planRevision,
         {F::goalPlanRevision, F::multiAgentPlan, F::agentWorkItems, F::planReconciliation}, unchanged, unchanged,
         &RestoreRun::planAssembly},
        {31, "fetchProjectChiefBriefs", Needs::nothing, {F::chiefBrief}, unchanged, unchanged, &RestoreRun::chiefBrief},
        {32, "fetchChiefDecisionLedgers", Needs::nothing, {F::chiefDecisionLedger}, ledgerOfTrace, ledgerOfTrace,
         &RestoreRun::chiefDecisionLedger},
        {33, "fetchCodexAppServerTranscripts", Needs::nothing, {F::appServerTranscript}, unchanged, unchanged,
         &RestoreRun::appServerTranscript},
        {34, "fetchClaudeCodeSessionTranscripts", Needs::nothing, {F::claudeCodeTranscript}, unchanged, unchanged,
         &RestoreRun::claudeCodeTranscript},
        {35, "fetchManagedWorktrees", Needs::nothing, {F::managedWorktrees}, emptied, unchanged,
         &RestoreRun::managedWorktrees},
        {36, "fetchCombinedDiffReviewReports", Needs::nothing, {F::combinedDiffReview}, unchanged, unchanged,
         &RestoreRun::combinedDiffReview},
        {37, "fetchExternalAgentSessions", Needs::nothing, {F::externalAgentSessionArchive, F::externalAgentSessions},
         emptied, unchanged, &RestoreRun::externalAgentSessions},
        {38, "fetchSupervisorSnapshots", Needs::nothing, {F::supervisorSnapshot, F::queuedExternalAgentFollowUps},
         unchanged, unchanged, &RestoreRun::supervisorSnapshot},
        {39, "fetchOrchestrationProjects", Needs::nothing, {F::orchestrationProjects}, emptied, unchanged,
         &RestoreRun::orchestrationProjects},
        {40, "fetchCrossProjectOrchestrationPlans", Needs::nothing, {F::crossProjectPlan}, unchanged, unchanged,
         &RestoreRun::crossProjectPlan},
    };
    return table;
}
// clang-format on

void RestoreRun::run() {
    for (const auto& step : steps()) {
        // A skipped step gets no fallback and is not reported as unloaded; its fields keep what
        // they held. Without an execution run, for example, steps 12 and 13 leave events and
        // evaluation alone.
        if (!applies(step.needs)) continue;
        m_step = &step;
        // The exception is only stored in the handler, so the fallback and the bookkeeping below
        // run outside it.
        std::exception_ptr failure;
        try {
            if (!(this->*step.take)()) fallBack(step.noRowTaken, step.fields);
            // A field an earlier step could not read and this one wrote anew (the plan assembly's coding
            // plan and revision) holds what this step made of the store.
            m_result.unloaded = m_result.unloaded - step.fields;
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        // Without the task list there is no task to match the other records against, so the
        // restore stops here and reports the reason. No save is queued yet at this point.
        if (step.number == 1) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                m_result.taskListFailure = error.what();
            } catch (...) {
                m_result.taskListFailure = "Unknown error.";
            }
            return;
        }
        // The fallback and the unloaded mark are separate. If step 6 fails, the role bindings are
        // emptied and marked; if step 17 fails, the snapshot keeps its value and is marked. The
        // mark tells the caller that the value does not come from the store.
        fallBack(step.fetchFailed, step.fields);
        // The plan assembly has no operation name: it reads nothing from the store, so its failure
        // leaves no field unloaded.
        if (!step.operation.empty()) m_result.unloaded |= step.fields;
    }
}

// The run and the pull request are asked of members that only a successful step 11 or 19 fills.
// The plan revision is asked of the state, so one that came in with the state still counts when
// step 25 could not fetch.
bool RestoreRun::applies(Needs needs) const {
    switch (needs) {
        case Needs::nothing:
            return true;
        case Needs::executionRun:
            return m_run.has_value();
        case Needs::pullRequestRecord:
            return m_pullRequest.has_value();
        case Needs::planRevision:
            return m_state.goalPlanRevision.has_value();
    }
    // Reached only by a value outside the enumerators; such a step would be skipped.
    return false;
}

void RestoreRun::fallBack(Fallback fallback, const WorkbenchFieldSet& fields) {
    switch (fallback) {
        case Fallback::unchanged:
            return;
        case Fallback::emptied:
            // Copies just the listed fields from a freshly built state, so emptied means whatever
            // the initial state holds for them.
            assignFields(m_state, WorkbenchState{}, fields);
            return;
        case Fallback::defaultSettings:
            // Not saved: the stored settings, if any, stay as they are.
            m_state.projectModelSettings = ProjectModelSettings::defaults(m_clock.now());
            // Copied rather than built again, so settings and draft carry the same time and do not
            // differ from the start.
            m_state.projectModelSettingsDraft = m_state.projectModelSettings;
            return;
        case Fallback::ledgerOfTrace:
            // Relies on step 10 having run. If the trace is absent or has no ledger, the ledger
            // already in the state stays.
            if (m_state.evalTrace && m_state.evalTrace->decisionLedger) {
                m_state.chiefDecisionLedger = m_state.evalTrace->decisionLedger;
            }
            return;
    }
}

// ---- the task and its first records ---------------------------------------------------------------------

bool RestoreRun::taskRun() {
    const auto rows = fetch<&LocalSQLiteStore::fetchTaskRuns>();
    if (rows.empty()) return false;
    // The first row in store order becomes the task, and its id decides which records the later
    // steps accept.
    m_state.taskRun = rows.front();
    return true;
}

bool RestoreRun::contextPack() {
    // Only the newest pack counts: an older one of the task is not looked for.
    const auto rows = fetch<&LocalSQLiteStore::fetchContextPacks>();
    if (rows.empty() || !ofTask(rows.front())) return false;
    m_state.contextPack = rows.front();
    return true;
}

// As with the context pack, just the first row is looked at. If it belongs to another task the
// step takes nothing, even when a later row would match; diffReviewReport, in contrast, searches
// on.
bool RestoreRun::verificationReport() {
    const auto rows = fetch<&LocalSQLiteStore::fetchVerificationReports>();
    if (rows.empty() || !ofTask(rows.front())) return false;
    m_state.verificationReport = rows.front();
    return true;
}

bool RestoreRun::syncRecords() {
    // An empty table leaves the task's initial record in place.
    auto rows = fetch<&LocalSQLiteStore::fetchSyncRecords>();
    if (rows.empty()) return false;
    m_state.syncRecords = std::move(rows);
    return true;
}

// An empty table counts as no row, so the models already in the state stay instead of being
// replaced by an empty list.
bool RestoreRun::customModels() {
    auto rows = fetch<&LocalSQLiteStore::fetchUserModelEndpoints>();
    if (rows.empty()) return false;
    m_state.customModels = std::move(rows);
    return true;
}

bool RestoreRun::roleModelBindings() {
    // The fetch finishes before the assignment, so a throw leaves the old bindings for the
    // fallback to handle. An empty table is a valid answer here and replaces the list.
    m_state.roleModelBindings = fetch<&LocalSQLiteStore::fetchRoleModelBindings>();
    return true;
}

bool RestoreRun::projectModelSettings() {
    const auto rows = fetch<&LocalSQLiteStore::fetchProjectModelSettings>();
    if (rows.empty()) return false;
    m_state.projectModelSettings = rows.front();
    // The draft starts out equal to the stored settings; a draft that came in with the state is
    // overwritten.
    m_state.projectModelSettingsDraft = rows.front();
    return true;
}

bool RestoreRun::diffReviewReport() {
    const auto rows = fetch<&LocalSQLiteStore::fetchDiffReviewReports>();
    const auto* report = firstOfTask(rows);
    if (report == nullptr) return false;
    m_state.diffReviewReport = *report;
    return true;
}

bool RestoreRun::diffReviewComments() {
    // Always counts as taken: a task without comments gets an empty list, which also removes
    // comments left from the incoming state.
    m_state.diffReviewComments = everyOfTask(fetch<&LocalSQLiteStore::fetchDiffReviewComments>());
    return true;
}

bool RestoreRun::evalTrace() {
    const auto traces = fetch<&LocalSQLiteStore::fetchEvalTraces>();
    // The count is a second store call with a check of its own. Both calls come before the first
    // write, so a refused or failing count leaves the trace fields untouched as well and the step
    // falls back as a whole.
    if (m_check) m_check("countEvalTraces");
    const auto count = m_store.countEvalTraces();
    m_state.traceHistoryCount = static_cast<std::int64_t>(count);
    const auto* trace = firstOfTask(traces);
    if (trace == nullptr) return false;
    m_state.evalTrace = *trace;
    // The agent results have no fetch of their own; they are taken from the trace so that the two
    // belong together.
    m_state.agentWorkResults = trace->agentResults;
    return true;
}

// ---- the execution run --------------------------------------------------------------------------------

bool RestoreRun::executionRun() {
    const auto rows = fetch<&LocalSQLiteStore::fetchExecutionRuns>();
    // Searched by hand because a run keeps its task id in the envelope, where ofTask() does not
    // look.
    const auto found = std::find_if(rows.begin(), rows.end(),
                                    [&](const ExecutionRun& run) { return run.envelope.taskID == m_state.taskRun.id; });
    if (found == rows.end()) return false;
    // Only the task's newest run is looked at: an older one still running stays as it is.
    auto run = *found;
    // The pause is applied before the run is stored anywhere, so the queued save, the state and
    // m_run agree on it.
    if (WorkbenchRelaunchRecovery::pauseRun(run)) {
        m_result.saves.add("saveExecutionRun", &SaveBatch::saveExecutionRun, run);
    }
    m_state.executionRun = run;
    // Filling m_run is what lets steps 12 and 13 run. The move comes last because the state needs
    // its copy first.
    m_run = std::move(run);
    return true;
}

bool RestoreRun::executionEvents() {
    // The store call takes the run's id, which fetch() cannot pass, so the check is made here by
    // hand. Leaving it out would let this call past the check that the others go through.
    if (m_check) m_check(m_step->operation);
    m_state.executionEvents = m_store.fetchExecutionEvents(m_run->envelope.runID);
    return true;
}

bool RestoreRun::runEvaluation() {
    const auto rows = fetch<&LocalSQLiteStore::fetchRunEvaluations>();
    // Matched by run, not by task: an evaluation of an earlier run of the same task is not shown
    // beside the current run.
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const RunEvaluationReport& report) {
        return report.runID == m_run->envelope.runID;
    });
    if (found == rows.end()) return false;
    m_state.runEvaluation = *found;
    return true;
}

// ---- knowledge ------------------------------------------------------------------------------------------

bool RestoreRun::knowledgeSources() {
    // Sources, cards and links are taken whole, with no filter by task or project; only the
    // snapshot below is matched to the project.
    m_state.knowledgeSources = fetch<&LocalSQLiteStore::fetchKnowledgeSources>();
    return true;
}

bool RestoreRun::knowledgeCards() {
    m_state.knowledgeCards = fetch<&LocalSQLiteStore::fetchKnowledgeCards>();
    return true;
}

bool RestoreRun::knowledgeLinks() {
    m_state.knowledgeLinks = fetch<&LocalSQLiteStore::fetchKnowledgeLinks>();
    return true;
}

bool RestoreRun::knowledgeSnapshot() {
    const auto rows = fetch<&LocalSQLiteStore::fetchKnowledgeSnapshots>();
    // The project's own namespace only; of equal creation times the first in store order stays.
    const auto projectNamespace = KnowledgeNamespace::forProjectRoot(m_state.selectedProjectPath);
    const KnowledgeSnapshot* latest = nullptr;
    for (const auto& snapshot : rows) {
        if (snapshot.projectNamespace != projectNamespace) continue;
        if (latest == nullptr || snapshot.createdAt > latest->createdAt) latest = &snapshot;
    }
    // With no snapshot for this project the field is emptied, and the plan assembly then makes no
    // reconciliation.
    if (latest == nullptr) return false;
    m_state.knowledgeSnapshot = *latest;
    return true;
}

bool RestoreRun::regressionCases() {
    m_state.regressionCases = everyOfTask(fetch<&LocalSQLiteStore::fetchRegressionCases>());
    return true;
}

// ---- the pull request -----------------------------------------------------------------------------------

bool RestoreRun::pullRequestRecord() {
    const auto rows = fetch<&LocalSQLiteStore::fetchPullRequestRecords>();
    const auto* record = firstOfTask(rows);
    if (record == nullptr) return false;
    m_state.pullRequestRecord = *record;
    // Kept apart from the state because steps 20 and 21 run only if this step found a record, not
    // if one merely came in with the state.
    m_pullRequest = *record;
    // Each push to the pull request is a record of its own: the comments kept with the earlier ones are the
    // pull request's as well.
    for (const auto& earlier : rows) {
        if (ofTask(earlier) && earlier.isSamePullRequest(*record)) m_recordsOfPullRequest.insert(earlier.id);
    }
    return true;
}

bool RestoreRun::remoteReviewComments() {
    auto rows = fetch<&LocalSQLiteStore::fetchRemoteReviewComments>();
    std::erase_if(rows, [&](const RemoteReviewComment& comment) {
        // The record's own id is compared directly, so its comments stay whatever
        // isSamePullRequest() says about a record and itself.
        return comment.pullRequestRecordID != m_pullRequest->id &&
               !m_recordsOfPullRequest.contains(comment.pullRequestRecordID);
    });
    // Comments from earlier pushes are moved to the current record. If P2 is current and P1 is an
    // earlier push, comments on P1 and P2 both end up with P2's id, so a lookup by the current
    // record finds them all. The change is made in memory only; no save is queued for it.
    for (auto& row : rows) row.pullRequestRecordID = m_pullRequest->id;
    m_state.remoteReviewComments = std::move(rows);
    return true;
}

bool RestoreRun::pullRequestChecks() {
    const auto rows = fetch<&LocalSQLiteStore::fetchPullRequestCheckSnapshots>();
    // Unlike the comments, checks are matched to the current record alone: those of an earlier
    // push are not taken. If there are none, the checks in the state stay.
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const PullRequestCheckSnapshot& snapshot) {
        return snapshot.pullRequestRecordID == m_pullRequest->id;
    });
    if (found == rows.end()) return false;
    m_state.pullRequestChecks = found->checks;
    return true;
}

// ---- execution planning ---------------------------------------------------------------------------------

bool RestoreRun::promptAssembly() {
    // An assembly without a task is never the task's.
    const auto rows = fetch<&LocalSQLiteStore::fetchPromptAssemblies>();
    const auto* assembly = firstOfTask(rows);
    if (assembly == nullptr) return false;
    m_state.promptAssembly = *assembly;
    return true;
}

bool RestoreRun::harnessReport() {
    const auto rows = fetch<&LocalSQLiteStore::fetchHarnessExecutionReports>();
    const auto* report = firstOfTask(rows);
    if (report == nullptr) return false;
    m_state.harnessReport = *report;
    return true;
}

// The stored plan is provisional. When there is a current goal plan revision, step 30 replaces it
// with a plan derived from that revision or clears it; otherwise it stands.
bool RestoreRun::multiAgentPlan() {
    const auto rows = fetch<&LocalSQLiteStore::fetchMultiAgentCodingPlans>();
    const auto* plan = firstOfTask(rows);
    if (plan == nullptr) return false;
    m_state.multiAgentPlan = *plan;
    return true;
}

// ---- the goal plan --------------------------------------------------------------------------------------

/// How strongly a revision in this state is chosen as the current one; 0 is never chosen.
int choiceRank(PlanRevisionState state) {
    switch (state) {
        case PlanRevisionState::active:
            return 3;
        case PlanRevisionState::proposed:
            return 2;
        case PlanRevisionState::stale:
            return 1;
        // Replaced and turned down revisions stay in the history but cannot become the current
        // one.
        case PlanRevisionState::superseded:
        case PlanRevisionState::rejected:
            return 0;
    }
    return 0;
}

bool RestoreRun::planRevisions() {
    auto history = everyOfTask(fetch<&LocalSQLiteStore::fetchPlanRevisions>());
    // Leaves through the emptied fallback, which clears both the history and the current revision,
    // so steps 29 and 30 are skipped.
    if (history.empty()) return false;
    // Lowest version first; the stable sort keeps the store order among equal versions, which
    // settles ties in the choice below.
    std::stable_sort(history.begin(), history.end(),
                     [](const PlanRevision& left, const PlanRevision& right) { return left.version < right.version; });
    // Active beats proposed beats stale, then the higher version; of equals the first in the history stays.
    const PlanRevision* chosen = nullptr;
    // Versions 1 active, 2 proposed, 3 proposed and 4 rejected give version 1, because rank 3
    // beats rank 2 whatever the version. Without the active one, version 3 wins over version 2,
    // and version 4 is passed over in both cases.
    for (const auto& revision : history) {
        const auto rank = choiceRank(revision.state);
        if (rank == 0) continue;
        if (chosen == nullptr || rank > choiceRank(chosen->state) ||
            (rank == choiceRank(chosen->state) && revision.version > chosen->version)) {
            chosen = &revision;
        }
    }
    // Copied before the history is moved, since chosen points into it. A history of only
    // superseded and rejected revisions leaves no current revision.
    m_state.goalPlanRevision = chosen == nullptr ? std::nullopt : std::optional<PlanRevision>(*chosen);
    m_state.goalPlanHistory = std::move(history);
    return true;
}

bool RestoreRun::taskCheckResults() {
    m_state.taskCheckResults = everyOfTask(fetch<&LocalSQLiteStore::fetchTaskCheckResults>());
    return true;
}

bool RestoreRun::taskCheckpoints() {
    m_state.taskCheckpoints = everyOfTask(fetch<&LocalSQLiteStore::fetchTaskCheckpoints>());
    for (auto& checkpoint : m_state.taskCheckpoints) {
        // Paused in place before step 30 reads the list, so the tasks of the plan take the paused
        // state rather than running. Only checkpoints that changed are queued for saving.
        if (m_rules.pauseCheckpoint(checkpoint)) {
            m_result.saves.add("saveTaskCheckpoint", &SaveBatch::saveTaskCheckpoint, checkpoint);
        }
    }
    return true;
}

bool RestoreRun::taskUpdateProposals() {
    auto proposals = everyOfTask(fetch<&LocalSQLiteStore::fetchTaskUpdateProposals>());
    // Newest first, while plan revisions are sorted the other way; proposals of the same time keep
    // their store order.
    std::stable_sort(proposals.begin(), proposals.end(),
                     [](const TaskUpdateProposal& left, const TaskUpdateProposal& right) {
                         return left.createdAt > right.createdAt;
                     });
    m_state.taskUpdateProposals = std::move(proposals);
    return true;
}

bool RestoreRun::modelSelectionRecords() {
    auto rows = fetch<&LocalSQLiteStore::fetchModelSelectionRecords>();
    // The step's need for a plan revision makes this access valid. Records of other revisions are
    // dropped, even those of the same task.
    const auto revisionID = m_state.goalPlanRevision->id;
    std::erase_if(rows, [&](const ModelSelectionRecord& record) { return record.planRevisionID != revisionID; });
    m_state.modelSelectionRecords = std::move(rows);
    return true;
}

// Derives the current plan from records that earlier steps restored: task states from the
// checkpoints, the coding plan from the revision, and the reconciliation from the knowledge
// snapshot. It fetches nothing and works on a copy of the revision, which replaces the one in the
// state at the end.
bool RestoreRun::planAssembly() {
    auto revision = WorkbenchRelaunchRecovery::withCheckpointStates(*m_state.goalPlanRevision, m_state.taskCheckpoints);
    // Only an active revision is projected to a coding plan. For a proposed or stale one, the plan
    // that step 24 loaded and the work items are removed, so nothing is shown as planned work that
    // the revision does not back.
    if (revision.state == PlanRevisionState::active) {
        m_state.multiAgentPlan = GoalPlanLegacyProjection(&m_clock).codingPlan(revision);
    } else {
        m_state.multiAgentPlan.reset();
        m_state.agentWorkItems.clear();
    }
    // Saved whether or not a task's state changed, so it is the newest revision row.
    m_result.saves.add("savePlanRevision", &SaveBatch::savePlanRevision, revision);
    if (m_state.knowledgeSnapshot) {
        const auto& manifest = m_state.contextPack.manifest;
        // Three cases are kept apart: no evaluation at all, one that allows closeout, and one that
        // does not. A plain bool would merge the first with the last.
        std::optional<bool> evaluationPassed;
        if (m_state.runEvaluation) evaluationPassed = m_state.runEvaluation->canCloseout();
        m_state.planReconciliation = PlanReconciler(&m_clock).reconcile(
            revision, *m_state.knowledgeSnapshot, manifest ? &*manifest : nullptr, m_state.modelSelectionRecords,
            TaskCheckTrigger::bindingDrift, evaluationPassed);
    }
    // Moved only now because the projection, the queued save and the reconciliation above still
    // read it.
    m_state.goalPlanRevision = std::move(revision);
    return true;
}

// ---- the chief agent ------------------------------------------------------------------------------------

bool RestoreRun::chiefBrief() {
    const auto rows = fetch<&LocalSQLiteStore::fetchProjectChiefBriefs>();
    const auto* brief = firstOfTask(rows);
    if (brief == nullptr) return false;
    m_state.chiefBrief = *brief;
    return true;
}

bool RestoreRun::chiefDecisionLedger() {
    const auto rows = fetch<&LocalSQLiteStore::fetchChiefDecisionLedgers>();
    const auto* ledger = firstOfTask(rows);
    // Returning false leads to the ledger of the restored trace, if it has one. A ledger stored on
    // its own therefore takes precedence over the trace's copy.
    if (ledger == nullptr) return false;
    m_state.chiefDecisionLedger = *ledger;
    return true;
}

// ---- live turns, worktrees and persistent agents ----------------------------------------------------------

bool RestoreRun::appServerTranscript() {
    const auto rows = fetch<&LocalSQLiteStore::fetchCodexAppServerTranscripts>();
    const auto* stored = firstOfTask(rows);
    if (stored == nullptr) return false;
    auto transcript = *stored;
    // A transcript that was still live is failed in the copy before it reaches the state, and is
    // saved only in that case; one that had already ended is restored as stored.
    if (m_rules.failLiveCodexTranscript(transcript)) {
        m_result.saves.add("saveCodexAppServerTranscript", &SaveBatch::saveCodexAppServerTranscript, transcript);
    }
    m_state.appServerTranscript = std::move(transcript);
    return true;
}

bool RestoreRun::claudeCodeTranscript() {
    const auto rows = fetch<&LocalSQLiteStore::fetchClaudeCodeSessionTranscripts>();
    const std::filesystem::path project(m_state.selectedProjectPath);
    // Both must match: a transcript of this task that ran in another project directory is passed
    // over and the search goes on.
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const ClaudeCodeSessionTranscript& transcript) {
        return ofTask(transcript) && transcript.matchesProject(project);
    });
    if (found == rows.end()) return false;
    auto transcript = *found;
    if (m_rules.failLiveClaudeCodeTranscript(transcript)) {
        m_result.saves.add("saveClaudeCodeSessionTranscript", &SaveBatch::saveClaudeCodeSessionTranscript, transcript);
    }
    m_state.claudeCodeTranscript = std::move(transcript);
    return true;
}

bool RestoreRun::managedWorktrees() {
    m_state.managedWorktrees = everyOfTask(fetch<&LocalSQLiteStore::fetchManagedWorktrees>());
    return true;
}

bool RestoreRun::combinedDiffReview() {
    const auto rows = fetch<&LocalSQLiteStore::fetchCombinedDiffReviewReports>();
    const auto* report = firstOfTask(rows);
    if (report == nullptr) return false;
    m_state.combinedDiffReview = *report;
    return true;
}

bool RestoreRun::externalAgentSessions() {
    // Every session of the project, of every task, in store order, before the sort.
    auto archive = fetch<&LocalSQLiteStore::fetchExternalAgentSessions>();
    // The rules are applied before the sort, so the order follows the update times as they stand
    // afterwards. Sessions of other tasks are restored and queued for saving too, not just those
    // of the current task.
    for (auto& session : archive) {
        if (m_rules.restoreSession(session)) {
            m_result.saves.add("saveExternalAgentSession", &SaveBatch::saveExternalAgentSession, session);
        }
    }
    std::stable_sort(archive.begin(), archive.end(),
                     [](const ExternalAgentSession& left, const ExternalAgentSession& right) {
                         return left.updatedAt > right.updatedAt;
                     });
    std::vector<ExternalAgentSession> ofTheTask;
    // Copied from the sorted archive, so the task's list is newest first without a sort of its
    // own. The archive is moved away only after this.
    std::copy_if(archive.begin(), archive.end(), std::back_inserter(ofTheTask),
                 [&](const ExternalAgentSession& session) { return ofTask(session); });
    m_state.externalAgentSessionArchive = std::move(archive);
    m_state.externalAgentSessions = std::move(ofTheTask);
    return true;
}

bool RestoreRun::supervisorSnapshot() {
    const auto rows = fetch<&LocalSQLiteStore::fetchSupervisorSnapshots>();
    const auto* stored = firstOfTask(rows);
    if (stored == nullptr) return false;
    // The queues are built from the paused snapshot, not the stored one, so both describe the same
    // items.
    auto snapshot = m_rules.pauseSupervisor(*stored);
    WorkbenchFollowUpQueues queues;
    // Items are grouped by session in the order of the snapshot. A session whose items are
    // completed, open and open gets a queue of the two open ones; one with only finished items
    // gets no entry. The snapshot itself keeps them all.
    for (const auto& item : snapshot.queueItems) {
        if (item.state == SupervisorQueueItemState::completed || item.state == SupervisorQueueItemState::cancelled) {
            continue;
        }
        queues[item.sessionID].push_back(item);
    }
    // Saved in every case, changed or not.
    m_result.saves.add("saveSupervisorSnapshot", &SaveBatch::saveSupervisorSnapshot, snapshot);
    m_state.supervisorSnapshot = std::move(snapshot);
    m_state.queuedExternalAgentFollowUps = std::move(queues);
    return true;
}

// ---- cross-project orchestration --------------------------------------------------------------------------

bool RestoreRun::orchestrationProjects() {
    // The projects are not tied to a task, so the whole table is taken, and an empty one clears
    // the list.
    m_state.orchestrationProjects = fetch<&LocalSQLiteStore::fetchOrchestrationProjects>();
    return true;
}

bool RestoreRun::crossProjectPlan() {
    const auto rows = fetch<&LocalSQLiteStore::fetchCrossProjectOrchestrationPlans>();
    const auto* stored = firstOfTask(rows);
    if (stored == nullptr) return false;
    auto plan = *stored;
    // Only a plan that was running is changed and queued for saving; any other is restored as
    // stored.
    if (m_rules.pausePlan(plan)) {
        m_result.saves.add("saveCrossProjectOrchestrationPlan", &SaveBatch::saveCrossProjectOrchestrationPlan, plan);
    }
    m_state.crossProjectPlan = std::move(plan);
    return true;
}

}  // namespace

// Holds the fields of the step table and also traceHistoryCount, which step 10 writes without
// listing it. A step that starts to write another field needs an entry here too, as nothing ties
// this set to the table.
WorkbenchFieldSet WorkbenchRestore::restoredFields() {
    return WorkbenchFieldSet{
        F::taskRun,
        F::contextPack,
        F::verificationReport,
        F::syncRecords,
        F::customModels,
        F::roleModelBindings,
        F::projectModelSettings,
        F::projectModelSettingsDraft,
        F::diffReviewReport,
        F::diffReviewComments,
        F::traceHistoryCount,
        F::evalTrace,
        F::agentWorkResults,
        F::executionRun,
        F::executionEvents,
        F::runEvaluation,
        F::knowledgeSources,
        F::knowledgeCards,
        F::knowledgeLinks,
        F::knowledgeSnapshot,
        F::regressionCases,
        F::pullRequestRecord,
        F::remoteReviewComments,
        F::pullRequestChecks,
        F::promptAssembly,
        F::harnessReport,
        F::multiAgentPlan,
        F::goalPlanHistory,
        F::goalPlanRevision,
        F::taskCheckResults,
        F::taskCheckpoints,
        F::taskUpdateProposals,
        F::modelSelectionRecords,
        F::agentWorkItems,
        F::planReconciliation,
        F::chiefBrief,
        F::chiefDecisionLedger,
        F::appServerTranscript,
        F::claudeCodeTranscript,
        F::managedWorktrees,
        F::combinedDiffReview,
        F::externalAgentSessionArchive,
        F::externalAgentSessions,
        F::supervisorSnapshot,
        F::queuedExternalAgentFollowUps,
        F::orchestrationProjects,
        F::crossProjectPlan,
    };
}

WorkbenchRestore::WorkbenchRestore(const SupervisorCoordinator& coordinator, const Clock& clock,
                                   WorkbenchRecordSaves::CallCheck check,
                                   SupervisorCoordinator::PathExistence pathExists)
    : m_coordinator(coordinator), m_clock(clock), m_check(std::move(check)), m_pathExists(std::move(pathExists)) {}

// The state comes in by value, so the steps work on a copy and the caller's own state is untouched
// until it takes the result. The store is only read; the writes the relaunch rules call for come
// back in the result's saves.
WorkbenchRestore::Result WorkbenchRestore::run(LocalSQLiteStore& store, WorkbenchState state) const {
    Result result;
    // Lives until the end of the function because the RestoreRun below keeps a reference to it.
    const WorkbenchRelaunchRecovery rules(m_coordinator, m_clock, m_pathExists);
    RestoreRun(store, state, rules, m_clock, m_check, result).run();
    // After a failed task list the result carries only the failure text and no restored state, so
    // the caller must look at taskListFailure before using the state.
    if (!result.taskListFailure) result.state = std::move(state);
    return result;
}

}  // namespace tolvarine
