// The run ledger of the current task: the audit-event append every run, plan and knowledge operation
// records through, the run's reconciliation and evaluation, the manual offline evaluation, regression
// cases and the two privacy-safe JSON-lines exports.
#include "state/TaskPipelineController.hpp"

#include "ExecutionRunLedger.hpp"
#include "StoreSaves.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/TolvarineError.hpp"
#include "governance/ExecutionJSONLExporter.hpp"
#include "governance/RunEvaluator.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace tolvarine {
namespace {

constexpr std::string_view offlineEvaluationEventName = "run.manual-offline-evaluation";
constexpr std::string_view offlineEvaluationRefusedMessage =
    "No current execution run and context manifest are available";
constexpr std::string_view offlineEvaluationDonePrefix = "Offline run evaluation completed: ";
constexpr std::string_view regressionNeedsEvaluationMessage =
    "Run the v0.35 offline evaluation before creating a regression case";
constexpr std::string_view regressionNeedsFailureMessage =
    "Only failed or needs-attention v0.35 runs can become regression cases";
constexpr std::string_view regressionExistsMessage = "This execution run already has a regression case";
constexpr std::string_view regressionCreatedMessage =
    "Created a v0.35 structural regression case; the referenced run is retention-pinned";
constexpr std::string_view noRunToExportMessage = "No execution run is available for export.";

/// The position of the event with this id in the log, or the log's end. Searched from the newest: the store
/// answers an append shortly after it, while the log grew by the few events appended since.
std::vector<ExecutionEvent>::const_iterator loggedEvent(const std::vector<ExecutionEvent>& events, const Uuid& id) {
    const auto found =
        std::find_if(events.rbegin(), events.rend(), [&](const ExecutionEvent& event) { return event.id == id; });
    return found == events.rend() ? events.end() : std::prev(found.base());
}

}  // namespace

bool TaskPipelineController::executionRunIsCurrentTasks() const {
    const auto& state = m_hub.state();
    return state.executionRun && state.executionRun->envelope.taskID == state.taskRun.id;
}

bool TaskPipelineController::appendAuditEvent(const ExecutionAuditEvent& audit) {
    // A run left from an earlier task (a collection replaced the task) takes no event of the new one.
    if (!executionRunIsCurrentTasks()) return false;
    const auto& state = m_hub.state();
    const auto& envelope = state.executionRun->envelope;
    auto event = ExecutionEvent::make(Uuid::random(), envelope.runID, envelope.attemptID,
                                      static_cast<std::int64_t>(state.executionEvents.size()) + 1, audit.adapterItemID,
                                      audit.category, audit.phase, audit.name, audit.fingerprint,
                                      audit.durationMilliseconds, audit.byteCount, audit.attributes, m_hub.now());
    // The log here holds every event handed to the store, answered or not, so a repeat is recognised
    // before the store sees it, and the next event's number is the one the store will give it.
    auto& logged = loggedEvents();
    auto key = ExecutionRunLedger::repeatKey(event);
    if (key && logged.repeatKeys.contains(*key)) return false;

    // Added where it is kept: a copy of the log for every event would make a long turn's appends grow with it.
    m_hub.modify<WorkbenchField::executionEvents>([&](std::vector<ExecutionEvent>& events) {
        events.push_back(event);
        return true;
    });
    if (key) logged.repeatKeys.insert(std::move(*key));
    logged.run.add(event);
    logged.evaluation.add(event);
    logged.stamp = m_hub.fieldStamp(WorkbenchField::executionEvents);
    logged.size = state.executionEvents.size();
    if (auto* writer = m_hub.storeWriter()) {
        writer->request<std::optional<ExecutionEvent>>(
            [event, check = m_hub.platform().storeCallCheck](LocalSQLiteStore& store) {
                if (check) check("appendExecutionEvent");
                return store.appendExecutionEvent(event);
            },
            // Not dropped like a failed save: the answer, a failure included, comes back to the log.
            m_hub.tasks().deliverer<std::optional<std::optional<ExecutionEvent>>>(
                [this, event](std::optional<std::optional<ExecutionEvent>> answer) {
                    applyStoredAppend(event, std::move(answer));
                }));
    }
    reconcileExecutionRun();
    return true;
}

TaskPipelineController::LoggedEvents& TaskPipelineController::loggedEvents() {
    const auto& events = m_hub.state().executionEvents;
    auto& logged = m_loggedEvents;
    const auto stamp = m_hub.fieldStamp(WorkbenchField::executionEvents);
    if (logged.stamp == stamp && logged.size == events.size()) return logged;
    logged.stamp = stamp;
    logged.size = events.size();
    logged.repeatKeys = ExecutionRunLedger::repeatKeys(events);
    logged.run = ExecutionRunTally(events);
    logged.evaluation = RunEvaluationTally(events);
    return logged;
}

void TaskPipelineController::applyStoredAppend(const ExecutionEvent& sent,
                                               std::optional<std::optional<ExecutionEvent>> answer) {
    const auto& state = m_hub.state();
    // The run or its log was replaced meanwhile: the answer belongs to neither.
    if (!state.executionRun || state.executionRun->envelope.runID != sent.runID) return;
    const auto found = loggedEvent(state.executionEvents, sent.id);
    if (found == state.executionEvents.end()) return;
    const auto position = static_cast<std::size_t>(found - state.executionEvents.begin());

    // Changed where the log is kept, as the append adds to it.
    if (!answer) {
        m_hub.modify<WorkbenchField::executionEvents>([&](std::vector<ExecutionEvent>& events) {
            events[position] = ExecutionRunLedger::failedAppend(events[position]);
            return true;
        });
        m_hub.update<WorkbenchField::executionRun>([](std::optional<ExecutionRun>& run) {
            run->status = TraceStatus::needsAttention;
            run->needsAttentionReason = std::string(ExecutionRunLedger::appendFailed);
        });
    } else if (!*answer) {
        // The store had logged it already: it adds nothing.
        m_hub.modify<WorkbenchField::executionEvents>([&](std::vector<ExecutionEvent>& events) {
            events.erase(events.begin() + static_cast<long>(position));
            return true;
        });
    } else if (**answer != *found) {
        // The store numbered or flagged it otherwise; its form is the one the log keeps.
        m_hub.modify<WorkbenchField::executionEvents>([&](std::vector<ExecutionEvent>& events) {
            events[position] = std::move(**answer);
            return true;
        });
    } else {
        return;
    }
    reconcileExecutionRun();
}

void TaskPipelineController::reconcileExecutionRun() {
    if (m_deferredRunLedger) {
        m_deferredRunLedger->reconcilePending = true;
        return;
    }
    if (publishReconciledExecutionRun()) saveExecutionRunAndEvaluation();
}

bool TaskPipelineController::publishReconciledExecutionRun() {
    const auto& state = m_hub.state();
    if (!executionRunIsCurrentTasks() || !state.contextPack.manifest) return false;
    const auto now = m_hub.now();
    const auto& logged = loggedEvents();
    auto run = *state.executionRun;
    run.reconcileFromTally(logged.run, now);
    auto evaluation = RunEvaluator().evaluate(run, *state.contextPack.manifest, logged.evaluation, now);
    m_hub.set<WorkbenchField::executionRun>(std::move(run));
    m_hub.set<WorkbenchField::runEvaluation>(std::move(evaluation));
    return true;
}

void TaskPipelineController::saveExecutionRunAndEvaluation() {
    const auto& state = m_hub.state();
    if (state.executionRun) {
        enqueueStoreSave(m_hub, "saveExecutionRun",
                         [run = *state.executionRun](LocalSQLiteStore& store) { store.saveExecutionRun(run); });
    }
    if (state.runEvaluation) {
        enqueueStoreSave(m_hub, "saveRunEvaluation", [evaluation = *state.runEvaluation](LocalSQLiteStore& store) {
            store.saveRunEvaluation(evaluation);
        });
    }
}

void TaskPipelineController::deferExecutionRunReconciliation() {
    if (!m_deferredRunLedger) m_deferredRunLedger = DeferredRunLedger{};
}

void TaskPipelineController::settleExecutionRun(bool save) {
    if (!m_deferredRunLedger) return;
    auto& deferred = *m_deferredRunLedger;
    if (std::exchange(deferred.reconcilePending, false) && publishReconciledExecutionRun()) {
        deferred.savePending = true;
    }
    if (save && std::exchange(deferred.savePending, false)) saveExecutionRunAndEvaluation();
}

void TaskPipelineController::endExecutionRunDeferral(bool settle) {
    if (settle) settleExecutionRun(true);
    m_deferredRunLedger.reset();
}

void TaskPipelineController::runOfflineExecutionEvaluation() {
    if (!executionRunIsCurrentTasks() || !m_hub.state().contextPack.manifest) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(offlineEvaluationRefusedMessage));
        return;
    }
    appendAuditEvent(ExecutionAuditEvent{.category = ExecutionEventCategory::evaluation,
                                         .phase = ExecutionEventPhase::completed,
                                         .name = std::string(offlineEvaluationEventName),
                                         .fingerprint = "unavailable"});
    reconcileExecutionRun();
    m_hub.saveCurrentState();
    const auto& evaluation = m_hub.state().runEvaluation;
    const auto conclusion = evaluation ? enumString(evaluation->conclusion()) : std::string("notRun");
    m_hub.set<WorkbenchField::statusMessage>(std::string(offlineEvaluationDonePrefix) + conclusion);
}

void TaskPipelineController::promoteFailedTraceToRegression() {
    const auto& state = m_hub.state();
    if (!state.executionRun || !state.runEvaluation) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(regressionNeedsEvaluationMessage));
        return;
    }
    const auto& run = *state.executionRun;
    const bool runFailed = run.status == TraceStatus::failed || run.status == TraceStatus::needsAttention;
    if (!runFailed && ExecutionRunLedger::failedCodes(*state.runEvaluation).empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(regressionNeedsFailureMessage));
        return;
    }
    const bool pinned =
        std::any_of(state.regressionCases.begin(), state.regressionCases.end(),
                    [&](const RegressionCase& existing) { return existing.sourceTraceID == run.envelope.runID; });
    if (pinned) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(regressionExistsMessage));
        return;
    }
    auto regression = ExecutionRunLedger::regressionCase(run, *state.runEvaluation, m_hub.now());
    m_hub.update<WorkbenchField::regressionCases>(
        [&](std::vector<RegressionCase>& cases) { cases.insert(cases.begin(), regression); });
    enqueueStoreSave(m_hub, "saveRegressionCase",
                     [regression](LocalSQLiteStore& store) { store.saveRegressionCase(regression); });
    m_hub.set<WorkbenchField::statusMessage>(std::string(regressionCreatedMessage));
}

std::string TaskPipelineController::safeTraceJSONLines() {
    std::vector<StructuredTrace> traces;
    if (auto* writer = m_hub.storeWriter()) {
        // Read behind every write queued before, and the read's own error thrown here.
        std::exception_ptr error;
        writer->enqueue([&traces, &error, check = m_hub.platform().storeCallCheck](LocalSQLiteStore& store) {
            try {
                if (check) check("fetchEvalTraces");
                traces = store.fetchEvalTraces();
            } catch (...) {
                error = std::current_exception();
            }
        });
        writer->flush();
        if (error) std::rethrow_exception(error);
    } else if (m_hub.state().evalTrace) {
        traces.push_back(*m_hub.state().evalTrace);
    }
    return m_hub.services().traceRecorder.jsonLines(traces);
}

std::string TaskPipelineController::safeExecutionJSONLines() const {
    const auto& state = m_hub.state();
    if (!state.executionRun) throw TolvarineError::commandFailed(std::string(noRunToExportMessage));
    return ExecutionJSONLExporter::exportLines(*state.executionRun, state.executionEvents, state.runEvaluation);
}

}  // namespace tolvarine
