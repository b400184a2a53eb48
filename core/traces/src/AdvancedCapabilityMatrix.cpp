/*
 * Turns what is known of plans, briefs, traces, reviews and sessions into a fixed sequence of 24
 * rows, each with a name, a status and a sentence of detail. The three `of` functions boil a plan
 * or a brief down to the counts and labels the rows need, and `statuses` reads those summaries
 * beside the other inputs. A row whose input is absent says "ready", while nine rows say
 * "baseline" whatever the input holds. The order of the rows never depends on the input.
 */
#include "traces/AdvancedCapabilityMatrix.hpp"

#include "foundation/EnumNames.hpp"
#include "orchestration/CrossProjectRecoveryPlanner.hpp"

namespace tolvarine {

namespace {

// Two overloads, because container sizes arrive as std::size_t and the summaries' counts as
// std::int64_t. A plain int converts equally well to both, so passing one would be an ambiguous
// call.
std::string count(std::size_t value) {
    return std::to_string(value);
}
std::string count(std::int64_t value) {
    return std::to_string(value);
}

// Takes its strings by value and moves them on, so the details joined together in `statuses` reach
// the row without another copy.
AdvancedCapabilityStatus row(std::string name, std::string status, std::string detail) {
    return AdvancedCapabilityStatus{std::move(name), std::move(status), std::move(detail)};
}

// For capabilities whose status follows no input; only the detail may vary, as the route count
// does in "Parallel Agents".
AdvancedCapabilityStatus baseline(std::string name, std::string detail) {
    return row(std::move(name), "baseline", std::move(detail));
}

}  // namespace

// The braces fill the summary by position, so their order has to follow the order of its fields.
// The slices themselves are not kept, only their number.
AdvancedCapabilityMatrix::CodingPlanSummary AdvancedCapabilityMatrix::CodingPlanSummary::of(
    const MultiAgentCodingPlan& plan) {
    return {static_cast<std::int64_t>(plan.slices.size()), plan.maxParallelism, plan.requiresWorktreeIsolation};
}

// Keeps two counts and the route's display name; evidence titles and capability items do not
// travel further. These values are placed by position too.
AdvancedCapabilityMatrix::ChiefBriefSummary AdvancedCapabilityMatrix::ChiefBriefSummary::of(
    const ProjectChiefBrief& brief) {
    return {static_cast<std::int64_t>(brief.evidenceTitles.size()), brief.route.displayName,
            static_cast<std::int64_t>(brief.roveroCapabilities.size())};
}

// Sums the gate figures over all project runs in one pass. For example, a blocked run with 2
// completion gates, one failed result and 3 attempts, next to an unblocked run with 1 gate and
// neither results nor attempts, adds 1 blocked project, 3 gates, 1 failed gate and 3 attempts.
AdvancedCapabilityMatrix::CrossProjectPlanSummary AdvancedCapabilityMatrix::CrossProjectPlanSummary::of(
    const CrossProjectOrchestrationPlan& plan) {
    // The optional lists are counted where they are, not copied out by their accessors.
    const auto sizeOf = [](const auto& list) { return static_cast<std::int64_t>(list ? list->size() : 0); };
    CrossProjectPlanSummary summary;
    // Kept as text because `statuses` shows it unchanged as the status of the three cross-project
    // rows.
    summary.status = std::string(enumName(plan.status));
    summary.executionWaveCount = sizeOf(plan.executionWaves);
    summary.maxParallelism = plan.maxParallelism;
    // The plan-wide figures are set before this return, so a plan without project runs still
    // reports its status, waves and parallelism; the per-project counts then keep their initial
    // values.
    if (!plan.projectRuns) return summary;
    const auto& runs = *plan.projectRuns;
    for (const auto& run : runs) {
        if (run.status == CrossProjectProjectRunStatus::blocked) ++summary.blockedProjectCount;
        summary.completionGateCount += sizeOf(run.completionGates);
        // Absent results are not failures: a run whose gates have no results yet adds to the
        // completion gates above but not to the failed ones.
        if (run.gateResults) {
            for (const auto& result : *run.gateResults) {
                if (result.status == CrossProjectGateResultStatus::failed) ++summary.failedGateCount;
            }
        }
        // Attempts are counted apart from results, so a gate that was checked several times can
        // raise this number above the number of gates.
        summary.gateAttemptCount += sizeOf(run.gateAttempts);
    }
    // The planner is given the whole run list at once, so this figure is taken after the loop and
    // not added up run by run. It is a separate count from the blocked projects.
    summary.recoverableProjectCount =
        static_cast<std::int64_t>(CrossProjectRecoveryPlanner().recoverableProjectIDs(runs).size());
    return summary;
}

// Each push below adds one row, and the order of the pushes is the order of the result. Where an
// input is optional, its presence is tested before it is read, both for the status and for the
// detail; a new row needs the same test in both places.
std::vector<AdvancedCapabilityStatus> AdvancedCapabilityMatrix::statuses(const Inputs& in) const {
    std::vector<AdvancedCapabilityStatus> rows;
    // Matches the 24 pushes below. A number that no longer fits would cost a reallocation or some
    // spare room, not a wrong result.
    rows.reserve(24);
    const auto& brief = in.chiefBrief;
    const auto& ledger = in.decisionLedger;
    const auto& trace = in.lastEval;
    const auto& plan = in.crossProjectPlan;

    // The custom model count appears only together with a brief; without one the general
    // description is shown, even when custom models exist.
    rows.push_back(row("Chief Agent", brief ? "briefed" : "ready",
                       brief
                           ? count(brief->evidenceTitleCount) + " evidence item(s), route " + brief->routeDisplayName +
                                 ", " + count(in.customModels.size()) + " custom model(s) available."
                           : "Top-level project controller can generate scope, MVP, roadmap, architecture, PDCA, "
                             "STAR, and route policy."));
    rows.push_back(row("Decision Ledger", ledger ? "recorded" : "ready",
                       ledger ? count(ledger->decisions.size()) + " decision(s), " +
                                    count(ledger->pendingApprovalCount()) + " pending approval gate(s), " +
                                    count(ledger->needsAttentionCount()) + " item(s) need attention."
                              : "Chief decisions, rationale, evidence, consequences, revisit conditions, and approval "
                                "gates can be recorded locally."));
    // Null unless there is a trace and that trace carries a snapshot. The pointer refers into the
    // caller's inputs, so it must not outlive them. The JSON form of a trace leaves the snapshot
    // out, so a trace read back from that form puts this row at "ready".
    const auto* runControl = trace && trace->runControlSnapshot ? &*trace->runControlSnapshot : nullptr;
    rows.push_back(row("Run Control", runControl ? "captured" : "ready",
                       runControl ? enumString(runControl->status) + ", " + count(runControl->attentionItems.size()) +
                                        " attention item(s), next action " +
                                        enumString(runControl->recommendedAction.kind) + "."
                                  : "Task evidence can be reconciled into milestone progress, an attention queue, and "
                                    "a next-best action."));
    rows.push_back(
        baseline("Provider Invocation", "OpenAI-compatible request construction plus delegated Codex route."));
    rows.push_back(
        baseline("Keychain Secrets", "Keychain/env secret resolution available; SQLite stores only references."));
    // With a record, its notes become the whole detail, word for word; the row adds no text of its
    // own.
    rows.push_back(row("Governed Cloud Sync", in.cloudSyncRecord ? enumString(in.cloudSyncRecord->status) : "ready",
                       in.cloudSyncRecord ? in.cloudSyncRecord->notes
                                          : "Explicit task snapshots use HMAC authentication, path hashing, minimal "
                                            "payloads, and a remote-newer conflict guard."));
    // Only the number of entries and the presence of a thread id are shown, never the id or the
    // text of an entry.
    const auto& transcript = in.appServerTranscript;
    rows.push_back(row(
        "Codex App Server", transcript ? enumString(transcript->status) : "ready",
        transcript
            ? count(transcript->entries.size()) + " bounded transcript entry or entries, ephemeral thread " +
                  (transcript->threadID ? "captured" : "pending") + ", raw protocol and command output not persisted."
            : "JSON-RPC initialize/thread/turn execution supports streaming, cancellation, "
              "bounded local replay, and explicit interactive-request stops."));
    // The count is part of the detail in both states: with no sessions the row is "ready" and its
    // detail starts with "0 project-local".
    rows.push_back(row("Session History Search", in.externalSessionCount != 0 ? "indexed-in-memory" : "ready",
                       count(in.externalSessionCount) +
                           " project-local persisted session(s) available to bounded read-only search; raw prompts, "
                           "command output, and secondary index persistence are excluded."));
    // As in the row before, only the status depends on whether the count is 0; the sentence stays
    // the same and carries the number.
    rows.push_back(row("Queued Follow-ups", in.queuedFollowUpCount != 0 ? "queued" : "ready",
                       count(in.queuedFollowUpCount) +
                           " memory-only follow-up(s); only normal completion advances the bounded queue, while "
                           "needs-input, failure, and cancellation pause it."));
    // Shared by the next three rows, so they change state together. It is the status of the plan
    // as a whole: the gate row shows the same word whether or not a gate has failed, and only its
    // detail tells them apart.
    const std::string planStatus = plan ? plan->status : "ready";
    rows.push_back(row("Cross-Project Dependencies", planStatus,
                       plan ? count(plan->executionWaveCount) + " dependency wave(s), " +
                                  count(plan->blockedProjectCount) + " blocked project(s), maximum parallelism " +
                                  count(plan->maxParallelism) + "."
                            : "Explicit project dependencies produce deterministic bounded waves and fail closed on "
                              "missing, unavailable, cyclic, or failed prerequisites."));
    // With 3 completion gates and 1 failed result the detail reads "3 snapshotted gate(s), 1
    // failed gate(s)."
    rows.push_back(row("Cross-Project Completion Gates", planStatus,
                       plan ? count(plan->completionGateCount) + " snapshotted gate(s), " +
                                  count(plan->failedGateCount) + " failed gate(s)."
                            : "Project-relative artifact requirements and fixed local verification presets must pass "
                              "before dependent projects unlock."));
    // The second number is the planner's count of recoverable projects, not the number of blocked
    // ones given in the dependency row.
    rows.push_back(row("Cross-Project Recovery", planStatus,
                       plan ? count(plan->gateAttemptCount) + " gate attempt(s), " +
                                  count(plan->recoverableProjectCount) +
                                  " ready blocked project(s) can continue without rerunning completed work."
                            : "Failed gate evidence can prepare a human-reviewed follow-up, gates can be rechecked "
                              "locally, and newly ready descendants can continue selectively."));
    const auto& coding = in.codingPlan;
    // The isolation flag only chooses between the words "recommended" and "optional"; nothing is
    // enforced here.
    rows.push_back(row("Multi-Agent Coding", coding ? "planned" : "ready",
                       coding ? count(coding->sliceCount) + " slice(s), max parallelism " +
                                    count(coding->maxParallelism) + ", worktree isolation " +
                                    (coding->requiresWorktreeIsolation ? "recommended" : "optional") +
                                    ", slice handoff available."
                              : "Contract-first coding decomposition and slice handoff ready."));
    // The status follows the agent results, the detail the trace's presence.
    rows.push_back(row("Slice Execution", trace && !trace->agentResults.empty() ? "captured" : "ready",
                       trace ? count(trace->agentResults.size()) + " slice or agent result(s) preserved for replay."
                             : "Planned coding slices can run into command-backed local execution results."));
    // Stays "baseline" even without routes, in which case the detail begins with "0 role routes".
    rows.push_back(
        baseline("Parallel Agents", count(in.routes.size()) + " role routes can be planned as parallel work items."));
    rows.push_back(baseline("Worktrees", "Git worktree create/remove command plans available per role."));
    rows.push_back(baseline("Hooks And Policy",
                            "Secret paths, remote provisioning, read-only writes, and destructive commands guarded."));
    const auto& review = in.lastReview;
    // Reads the separate last review, not the review that the last trace may carry, so this row
    // and "Eval Replay" can be in different states.
    rows.push_back(row("Diff Review", review ? "captured" : "ready",
                       review ? count(review->changedFiles.size()) + " changed file(s), " +
                                    count(review->findings.size()) + " finding(s)."
                              : "Diff review builder ready."));
    rows.push_back(row("Eval Replay", trace ? "captured" : "ready",
                       trace ? count(trace->modelRoutes.size()) + " routes and " + count(trace->agentResults.size()) +
                                   " agent result(s)."
                             : "JSONL eval trace recorder ready."));
    rows.push_back(baseline("RAG Collection",
                            "Task-aware docs, git diff, code/test/config, memory, long-term context, "
                            "session metadata, and release probe evidence."));
    rows.push_back(baseline("Long-Term Context",
                            "Shared governance, automation memory, and historical rollout "
                            "summaries are injected without raw private session bodies."));
    rows.push_back(baseline("Prompt Assembly",
                            "Delegated Codex prompts are assembled from the current ContextPack before execution."));
    // Depends on the same brief as "Chief Agent", so both rows leave "ready" together.
    rows.push_back(
        row("Rovero Coordination", brief ? "mapped" : "ready",
            brief ? count(brief->roveroCapabilityCount) + " coordination capability item(s) in the Chief brief."
                  : "Intent envelopes, dispatch, artifact handoff, status return, and approval escalation "
                    "are represented in Chief control plans."));
    rows.push_back(baseline(
        "Harness Runner", "Detected task-contract, verification, and skill-checker scripts can be executed locally."));
    return rows;
}

}  // namespace tolvarine
