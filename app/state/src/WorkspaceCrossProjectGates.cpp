// The workspace controller's cross-project gates: the plan's statuses recomputed from its agents and
// their gate results, the completion gates of a wave's projects evaluated side by side, a project's gates
// rechecked by the user, and the remediation draft for a project whose gates failed. An evaluation in
// flight is kept per plan and project, so that the same gates never run twice at once and a run under
// evaluation stays verifying whatever else recomputes the plan.
#include "StoreSaves.hpp"
#include "orchestration/CrossProjectCompletionGateEvaluator.hpp"
#include "orchestration/CrossProjectRecoveryPlanner.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

namespace tolvarine {
namespace {

using RunStatus = CrossProjectProjectRunStatus;

// The pointer leads into the state's own list, so it holds only until externalAgentSessions
// changes. A missing id and an unknown one both give null.
const ExternalAgentSession* sessionOf(const WorkbenchState& state, const std::optional<Uuid>& sessionID) {
    if (!sessionID) return nullptr;
    const auto found = std::find_if(state.externalAgentSessions.begin(), state.externalAgentSessions.end(),
                                    [&](const ExternalAgentSession& session) { return session.id == *sessionID; });
    return found == state.externalAgentSessions.end() ? nullptr : &*found;
}

// Null when the project has left the roster; otherwise valid only until the roster changes, so
// what a completion needs must be copied out first.
const OrchestrationProject* rosterProject(const WorkbenchState& state, const Uuid& projectID) {
    const auto found = std::find_if(state.orchestrationProjects.begin(), state.orchestrationProjects.end(),
                                    [&](const OrchestrationProject& project) { return project.id == projectID; });
    return found == state.orchestrationProjects.end() ? nullptr : &*found;
}

/// "Completion gate failed: " with the first failed result's kind and summary, or the general text.
std::string failedGateMessage(const std::vector<CrossProjectGateResult>& results) {
    const auto failed = std::find_if(results.begin(), results.end(), [](const CrossProjectGateResult& result) {
        return result.status == CrossProjectGateResultStatus::failed;
    });
    // Callers come here whenever the gates did not pass, which can be so without any result marked
    // failed; the general text covers that case.
    if (failed == results.end()) return "A completion gate failed.";
    // A space, U+2014 EM DASH and a space.
    return "Completion gate failed: " + std::string(displayName(failed->kind)) + " \xE2\x80\x94 " + failed->summary;
}

std::string passedGatesMessage(std::size_t results) {
    return "Session completed; " + std::to_string(results) + " completion gate(s) passed.";
}

bool anyFailed(const std::vector<CrossProjectGateResult>& results) {
    return std::any_of(results.begin(), results.end(), [](const CrossProjectGateResult& result) {
        return result.status == CrossProjectGateResultStatus::failed;
    });
}

}  // namespace

// ---- the in-flight evaluations -------------------------------------------------------------------------

bool WorkspaceController::isEvaluatingGates(const Uuid& planID, const Uuid& projectID) const {
    // The map is keyed by plan and project and holds the task generation in which the evaluation
    // began. An entry made in generation 3 stops counting once the generation is 4, so a leftover
    // entry does not keep the gates from being run again.
    const auto found = m_gateEvaluations.find({planID, projectID});
    // An evaluation of an earlier workspace was dropped with it.
    return found != m_gateEvaluations.end() && found->second == m_hub.tasks().generation();
}

// Stricter than isCrossProjectPlanRunning(): the status must be running and some run must really
// be queued, at work or under evaluation.
bool WorkspaceController::crossProjectPlanIsActive() const {
    const auto& plan = m_hub.state().crossProjectPlan;
    if (!plan || plan->status != CrossProjectPlanStatus::running) return false;
    // A plan that runs only because of verifying runs that nothing evaluates is settled by a recheck.
    const auto runs = plan->effectiveProjectRuns();
    // Without project runs the running status alone decides. With one completed run and one
    // verifying run the answer depends on the evaluation: in flight the plan is active, otherwise
    // it is not, and the user may recheck it.
    return runs.empty() || std::any_of(runs.begin(), runs.end(), [&](const CrossProjectProjectRun& run) {
               return run.status == RunStatus::queued || run.status == RunStatus::running ||
                      (run.status == RunStatus::verifying && isEvaluatingGates(plan->id, run.projectID));
           });
}

// The way this code changes the plan: it stamps the time, puts the plan in the state and queues it
// for saving, so the two do not drift apart. The move comes last because the state is set from the
// same object.
void WorkspaceController::replaceCrossProjectPlan(CrossProjectOrchestrationPlan plan) {
    plan.updatedAt = m_hub.now();
    m_hub.set<WorkbenchField::crossProjectPlan>(plan);
    enqueueRecordSave(m_hub, "saveCrossProjectOrchestrationPlan", &LocalSQLiteStore::saveCrossProjectOrchestrationPlan,
                      std::move(plan));
}

// ---- plan status ---------------------------------------------------------------------------------------

void WorkspaceController::updateCrossProjectPlanStatus(bool dispatchFinished) {
    // Derives each run's status from its agent session and gate results, then the plan's status
    // from the runs. With dispatchFinished no further agents are to be started, so a run still
    // queued can no longer get its turn.
    const auto& state = m_hub.state();
    if (!state.crossProjectPlan) return;
    auto plan = *state.crossProjectPlan;
    std::vector<const ExternalAgentSession*> sessions;
    for (const auto& session : state.externalAgentSessions) {
        // Only sessions the plan lists count; the state may also hold sessions started for other
        // work.
        if (std::find(plan.sessionIDs.begin(), plan.sessionIDs.end(), session.id) != plan.sessionIDs.end()) {
            sessions.push_back(&session);
        }
    }
    const auto planSession = [&](const Uuid& id) -> const ExternalAgentSession* {
        const auto found = std::find_if(sessions.begin(), sessions.end(),
                                        [&](const ExternalAgentSession* session) { return session->id == id; });
        return found == sessions.end() ? nullptr : *found;
    };

    auto runs = plan.effectiveProjectRuns();
    // A plan without project runs has no gates to consult and is judged by its sessions alone.
    if (runs.empty()) {
        const bool anyRunning = std::any_of(sessions.begin(), sessions.end(), [](const ExternalAgentSession* session) {
            return session->status() == CodexAppServerTranscriptStatus::running;
        });
        // The size test matters because all_of is true for an empty list. With three projects and
        // two sessions, both completed, this is false, so after dispatch the plan needs attention
        // instead of counting as complete.
        const bool allCompleted =
            sessions.size() == plan.projectIDs.size() &&
            std::all_of(sessions.begin(), sessions.end(), [](const ExternalAgentSession* session) {
                return session->status() == CodexAppServerTranscriptStatus::completed;
            });
        // While dispatch goes on, fewer sessions than projects means agents are still to come, so
        // the plan runs even if none is running at this moment.
        if ((!dispatchFinished && plan.sessionIDs.size() < plan.projectIDs.size()) || anyRunning) {
            plan.status = CrossProjectPlanStatus::running;
        } else {
            plan.status = allCompleted ? CrossProjectPlanStatus::completed : CrossProjectPlanStatus::needsAttention;
        }
        replaceCrossProjectPlan(std::move(plan));
        return;
    }

    for (auto& run : runs) {
        // A run without a session, or whose session is not found, keeps its status and message; a
        // queued run passes through here untouched.
        if (!run.sessionID) continue;
        const auto* session = planSession(*run.sessionID);
        if (session == nullptr) continue;
        // Gates being evaluated: the run waits for them, whatever its agent did since.
        if (isEvaluatingGates(plan.id, run.projectID)) {
            // The message is left alone, so the text set by a manual recheck stays visible while
            // its gates run.
            run.status = RunStatus::verifying;
            continue;
        }
        using enum CodexAppServerTranscriptStatus;
        const auto status = session->status();
        if (status == failed || status == cancelled || status == needsInput) {
            run.status = RunStatus::needsAttention;
            run.message = "Session ended with " + enumString(status) + ".";
        } else if (status == idle || status == running) {
            run.status = RunStatus::running;
            // From here on the session counts as finished, and only the gates decide.
            run.message = "Persistent project agent is running.";
        } else if (run.gates().empty()) {
            run.status = RunStatus::completed;
            // Without configured gates, the agent's own completion is enough.
            run.message = "Session completed; no completion gates configured.";
        } else if (run.results().size() < run.gates().size()) {
            // Three gates with two results means the evidence is incomplete, so the run waits as
            // verifying instead of being judged on part of it. This does not start an evaluation;
            // evaluateCrossProjectCompletionGates() does that.
            run.status = RunStatus::verifying;
            run.message = "Session completed; local completion gates are running.";
        } else if (run.completionGatesPassed()) {
            run.status = RunStatus::completed;
            run.message = passedGatesMessage(run.results().size());
        } else {
            run.status = RunStatus::needsAttention;
            run.message = failedGateMessage(run.results());
        }
    }
    // Must come before the plan's status is worked out, since a queued run counts as active. One
    // completed and one queued run give needsAttention when dispatch has finished, as the queued
    // one becomes blocked, but running when it has not.
    if (dispatchFinished) {
        for (auto& run : runs) {
            if (run.status != RunStatus::queued) continue;
            run.status = RunStatus::blocked;
            run.message = "Plan finished before this dependency became ready.";
        }
    }
    // The list is not empty here, because that case returned earlier, so this cannot be true for
    // want of runs.
    const bool allCompleted = std::all_of(
        runs.begin(), runs.end(), [](const CrossProjectProjectRun& run) { return run.status == RunStatus::completed; });
    const bool anyActive = std::any_of(runs.begin(), runs.end(), [](const CrossProjectProjectRun& run) {
        return run.status == RunStatus::queued || run.status == RunStatus::running ||
               run.status == RunStatus::verifying;
    });
    // Activity outranks trouble: while one run needs attention and another is still running, the
    // plan stays running, and it turns to needsAttention once nothing is active.
    plan.status = allCompleted ? CrossProjectPlanStatus::completed
                               : (anyActive ? CrossProjectPlanStatus::running : CrossProjectPlanStatus::needsAttention);
    plan.projectRuns = std::move(runs);
    replaceCrossProjectPlan(std::move(plan));
}

// ---- gate evaluation -----------------------------------------------------------------------------------

void WorkspaceController::evaluateCrossProjectCompletionGates(const std::vector<OrchestrationProject>& projects,
                                                              const Uuid& planID,
                                                              CrossProjectGateAttemptTrigger trigger,
                                                              std::function<void()> finished) {
    // Starts one worker for each project that has gates, a completed session and no evaluation in
    // flight. If finished is given, it is called once: after the last result is applied, or at
    // once when there is nothing to evaluate.
    const auto& state = m_hub.state();
    if (!state.crossProjectPlan || state.crossProjectPlan->id != planID) {
        // Called on this path too, so that a caller waiting to go on is not left hanging when the
        // plan has been replaced.
        if (finished) finished();
        return;
    }
    const auto runs = state.crossProjectPlan->effectiveProjectRuns();
    struct Job {
        Uuid projectID;
        std::string path;
        std::vector<CrossProjectCompletionGate> gates;
    };
    // All jobs are gathered before the first one starts, so the count of outstanding evaluations
    // is complete from the beginning.
    std::vector<Job> jobs;
    for (const auto& project : projects) {
        const auto run = std::find_if(runs.begin(), runs.end(), [&](const CrossProjectProjectRun& listed) {
            return listed.projectID == project.id;
        });
        // Projects outside the plan or without gates need no evaluation; a run without gates is
        // completed by updateCrossProjectPlanStatus().
        if (run == runs.end() || run->gates().empty()) continue;
        const auto* session = sessionOf(state, run->sessionID);
        if (session == nullptr || session->status() != CodexAppServerTranscriptStatus::completed) continue;
        // The same gates never run twice at once.
        if (isEvaluatingGates(planID, project.id)) continue;
        // The path comes from the project passed in and the gates from the plan's run, both copied
        // so that a worker does not depend on the state.
        jobs.push_back({project.id, project.path, run->gates()});
    }
    if (jobs.empty()) {
        if (finished) finished();
        return;
    }
    // Every project's gates at once, each project's one after another; applied in the order they end.
    auto remaining = std::make_shared<std::size_t>(jobs.size());
    // The completions share one counter: with three jobs it goes 2, 1, 0, and the third calls
    // finished, whichever project that is. It is a plain integer, so the completions must not run
    // at the same time.
    for (auto& job : jobs) {
        // Entered before the worker starts, so that a recomputation of the plan in between already
        // sees the run as under evaluation.
        m_gateEvaluations[{planID, job.projectID}] = m_hub.tasks().generation();
        m_hub.tasks().start<std::vector<CrossProjectGateResult>>(
            [services = m_hub.sharedServices(), gates = job.gates, path = job.path](std::stop_token stop) {
                return services->crossProjectCompletionGateEvaluator.evaluate(gates, path, std::move(stop));
            },
            [this, planID, projectID = job.projectID, trigger, remaining,
             finished](std::vector<CrossProjectGateResult> results) {
                // Erased before the results are applied; with the entry still there, the next
                // recomputation would put the run back to verifying.
                m_gateEvaluations.erase({planID, projectID});
                applyCrossProjectGateResults(results, projectID, planID, trigger);
                // Comes after the results are applied, so finished sees them in the plan.
                if (--*remaining == 0 && finished) finished();
            });
    }
}

// Records the results as a new attempt and settles the one run they belong to. The plan's own
// status is not recomputed here; that takes a following updateCrossProjectPlanStatus(), as in the
// recheck.
void WorkspaceController::applyCrossProjectGateResults(std::vector<CrossProjectGateResult> results,
                                                       const Uuid& projectID, const Uuid& planID,
                                                       CrossProjectGateAttemptTrigger trigger) {
    const auto& current = m_hub.state().crossProjectPlan;
    // If the plan was replaced while the worker ran, its results are dropped, since they say
    // nothing about the new plan.
    if (!current || current->id != planID) return;
    auto plan = *current;
    auto runs = plan.effectiveProjectRuns();
    const auto run = std::find_if(runs.begin(), runs.end(),
                                  [&](const CrossProjectProjectRun& listed) { return listed.projectID == projectID; });
    if (run == runs.end()) return;
    // Rounded before the results are copied into the attempt and the run, so both carry the same
    // times.
    for (auto& result : results) result.checkedAt = wholeSeconds(result.checkedAt);

    auto attempts = run->attempts();
    if (attempts.empty() && !run->results().empty()) {
        // Results from before attempts were kept become the first attempt, dated by their first check.
        const auto earlier = run->results();
        // The condition above guarantees at least one earlier result, so the iterator can be
        // dereferenced.
        const auto first =
            std::min_element(earlier.begin(), earlier.end(),
                             [](const CrossProjectGateResult& left, const CrossProjectGateResult& right) {
                                 return left.checkedAt < right.checkedAt;
                             });
        attempts.push_back({Uuid::random(), CrossProjectGateAttemptTrigger::initial, earlier, first->checkedAt});
    }
    // A run that had results but no attempts ends up with two after a manual recheck: the initial
    // one rebuilt from the old results, then this one.
    attempts.push_back({Uuid::random(), trigger, results, m_hub.now()});
    run->gateAttempts = std::move(attempts);
    // The attempts keep the history, while gateResults holds the latest outcome only.
    run->gateResults = results;
    // Judges the run as it now stands, so the new results must already have been stored in it.
    if (run->completionGatesPassed()) {
        run->status = RunStatus::completed;
        run->message = passedGatesMessage(results.size());
    } else {
        run->status = RunStatus::needsAttention;
        run->message = failedGateMessage(results);
    }
    plan.projectRuns = std::move(runs);
    replaceCrossProjectPlan(std::move(plan));
}

// ---- the user's recheck and remediation ----------------------------------------------------------------

void WorkspaceController::recheckCrossProjectGates(const Uuid& projectID) {
    // Without an approved preflight nothing is changed and no gates are run.
    if (!m_hub.pipeline().requireApprovedCapabilityPreflight()) return;
    const auto& state = m_hub.state();
    const auto& current = state.crossProjectPlan;
    const auto* project = rosterProject(state, projectID);
    std::optional<CrossProjectProjectRun> run;
    // The run is copied out because the list it was found in ends with this block.
    if (current) {
        const auto runs = current->effectiveProjectRuns();
        const auto found = std::find_if(runs.begin(), runs.end(), [&](const CrossProjectProjectRun& listed) {
            return listed.projectID == projectID;
        });
        if (found != runs.end()) run = *found;
    }
    // An active plan may still start or evaluate work itself, so the user has to wait. A plan that
    // is running only through verifying runs nobody evaluates gets past this test, and the recheck
    // is what settles it. The last condition also covers a plan whose status is not running while
    // this project's gates are being evaluated.
    if (!current || crossProjectPlanIsActive() || !run || project == nullptr ||
        isEvaluatingGates(current->id, projectID)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(gateRecheckUnavailableMessage));
        return;
    }
    const auto* session = sessionOf(state, run->sessionID);
    // Gates check finished work, so a session that is missing or has not completed is refused with
    // its own message.
    if (run->gates().empty() || session == nullptr || session->status() != CodexAppServerTranscriptStatus::completed) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(gateRecheckNeedsSessionMessage));
        return;
    }

    // The run is shown as verifying and the plan as running before the worker starts, so the
    // workbench reflects the recheck at once.
    auto plan = *current;
    auto runs = plan.effectiveProjectRuns();
    for (auto& listed : runs) {
        if (listed.projectID != projectID) continue;
        listed.status = RunStatus::verifying;
        listed.message = "Manual completion-gate recheck is running.";
        break;
    }
    plan.projectRuns = std::move(runs);
    plan.status = CrossProjectPlanStatus::running;
    // Copied before the plan is moved away.
    const auto planID = plan.id;
    replaceCrossProjectPlan(std::move(plan));
    // The completion uses the name too, and by then the roster entry may have gone.
    const auto displayName = project->displayName;
    m_hub.set<WorkbenchField::statusMessage>("Rechecking " + std::to_string(run->gates().size()) +
                                             " completion gate(s) for " + displayName + "...");

    // The run's own gates, as they were when it was scheduled, in the project's folder as it is now.
    m_gateEvaluations[{planID, projectID}] = m_hub.tasks().generation();
    m_hub.tasks().start<std::vector<CrossProjectGateResult>>(
        [services = m_hub.sharedServices(), gates = run->gates(), path = project->path](std::stop_token stop) {
            return services->crossProjectCompletionGateEvaluator.evaluate(gates, path, std::move(stop));
        },
        [this, planID, projectID, displayName](std::vector<CrossProjectGateResult> results) {
            // Must precede the status update below, which would otherwise still take the run for
            // one under evaluation.
            m_gateEvaluations.erase({planID, projectID});
            // Read now, because the results are moved away in the next statement.
            const bool failed = anyFailed(results);
            applyCrossProjectGateResults(std::move(results), projectID, planID,
                                         CrossProjectGateAttemptTrigger::manualRecheck);
            // Passing false leaves queued projects queued: a recheck does not end the dispatch,
            // and the user may still continue the projects that became ready.
            updateCrossProjectPlanStatus(false);
            if (failed) {
                // The messages are tried in order: a failure first, then projects that can now be
                // continued, and the state of the whole plan only when neither applies.
                m_hub.set<WorkbenchField::statusMessage>(displayName + " still has failed completion gates");
            } else if (recoverableCrossProjectCount() > 0) {
                m_hub.set<WorkbenchField::statusMessage>(
                    displayName + " gates passed; continue the ready projects when you are ready");
            } else {
                // Complete only when the settled plan says so: another project may still need attention.
                const auto& settled = m_hub.state().crossProjectPlan;
                const bool complete = settled && settled->status == CrossProjectPlanStatus::completed;
                m_hub.set<WorkbenchField::statusMessage>(displayName +
                                                         (complete ? " gates passed; the cross-project plan is complete"
                                                                   : std::string(planStillNeedsAttentionSuffix)));
            }
        });
}

// Only prepares a reply draft for the project's agent session; nothing is sent here.
void WorkspaceController::prepareCrossProjectGateRemediation(const Uuid& projectID) {
    const auto& state = m_hub.state();
    const auto& plan = state.crossProjectPlan;
    const auto* project = rosterProject(state, projectID);
    std::optional<std::string> draft;
    const ExternalAgentSession* session = nullptr;
    // Whichever condition fails, from an active plan to a session that cannot be resumed, the
    // draft stays empty and the same message is shown.
    if (plan && !crossProjectPlanIsActive() && project != nullptr) {
        const auto runs = plan->effectiveProjectRuns();
        const auto run = std::find_if(runs.begin(), runs.end(), [&](const CrossProjectProjectRun& listed) {
            return listed.projectID == projectID;
        });
        if (run != runs.end()) session = sessionOf(state, run->sessionID);
        // A session is found only through a listed run, so a non-null session also means that run
        // may be dereferenced. It must be resumable because the draft is a reply to it.
        if (session != nullptr && session->canResume()) {
            draft = m_hub.services().crossProjectRecoveryPlanner.gateRemediationPrompt(*run, project->displayName);
        }
    }
    if (!draft) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(noRemediationEvidenceMessage));
        return;
    }
    const auto sessionID = session->id;
    // Replaces a draft already kept for this session; drafts for other sessions are untouched.
    m_hub.update<WorkbenchField::externalAgentReplyDrafts>(
        [&](WorkbenchTextByID& drafts) { drafts[sessionID] = std::move(*draft); });
    m_hub.set<WorkbenchField::statusMessage>("Prepared bounded gate feedback for " + project->displayName +
                                             "; review it in Persistent External Agents before sending");
}

}  // namespace tolvarine
