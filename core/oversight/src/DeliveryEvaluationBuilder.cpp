/*
 * Grades one task's delivery along six lenses: tools, repair, alternatives, coherence, evidence
 * and scope. Each lens is a free function that counts facts in the supplied records, turns the
 * counts into evidence lines and returns at the first rule that holds, so the order of the checks
 * inside a lens decides its grade. Problems are tested before readiness, which means a good sign
 * cannot hide an open one. The lenses neither share state nor read each other's results, and the
 * build method collects their items into one report.
 */
#include "oversight/DeliveryEvaluationBuilder.hpp"

#include "foundation/Text.hpp"
#include "oversight/DeliveryEvaluationEvidencePolicy.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tolvarine {

namespace {

using LensLines = std::vector<std::string>;
using LensDimension = DeliveryEvaluationDimension;
using LensState = DeliveryEvaluationState;

// Gives the evidence lines their common form, such as "tool events=3".
std::string deliveryCountLine(std::string_view label, std::size_t value) {
    return std::string(label) + "=" + std::to_string(value);
}

DeliveryEvaluationItem lensItem(LensDimension dimension, LensState state, std::string_view summary,
                                const LensLines& evidence, std::string_view nextAction) {
    return DeliveryEvaluationItem::make(dimension, state, std::string(summary), evidence, std::string(nextAction));
}

// A missing exit code is not a pass, so an unfinished or unrecorded command stays open in the
// repair lens.
bool deliveryCommandPassed(const std::optional<std::int32_t>& exitCode) {
    return exitCode && *exitCode == 0;
}

// ---- tools ----

DeliveryEvaluationItem toolsItem(const TaskRun& task, std::span<const ModelRoute> routes,
                                 const MultiAgentCodingPlan* plan, const SliceExecutionReport* execution,
                                 std::span<const ExecutionEvent> events) {
    // Recorded tool events outrank the plan. A troubled event settles the grade first and a
    // completed one second; the plan and slice report are consulted only when neither was seen.
    std::size_t toolEvents = 0;
    std::size_t completed = 0;
    bool blockedEvent = false;
    for (const auto& event : events) {
        if (event.category != ExecutionEventCategory::tool) continue;
        ++toolEvents;
        if (event.phase == ExecutionEventPhase::completed) ++completed;
        // One such event is enough for the whole lens, even if other tool events completed.
        if (event.phase == ExecutionEventPhase::failed || event.phase == ExecutionEventPhase::needsInput)
            blockedEvent = true;
    }
    if (blockedEvent)
        return lensItem(LensDimension::tools, LensState::needsAttention,
                        "The authoritative event chain contains a failed or approval-blocked tool call.",
                        {deliveryCountLine("tool events", toolEvents), "source=execution_events"},
                        "Resolve the failed or approval-blocked tool call and retain its terminal event.");
    if (completed > 0)
        return lensItem(LensDimension::tools, LensState::ready, "Authoritative tool lifecycle events are available.",
                        {deliveryCountLine("tool events", toolEvents), deliveryCountLine("completed", completed)},
                        "Keep adapter item IDs paired through authoritative completion.");
    if (plan == nullptr) {
        // The set folds repeated roles together, so the figure counts distinct roles.
        const std::set<AgentRole> configured(task.roles.begin(), task.roles.end());
        return lensItem(LensDimension::tools, LensState::notObserved, "No role-owned tool plan is recorded.",
                        {deliveryCountLine("configured roles", configured.size())},
                        "Create a role-owned plan with explicit tool policies.");
    }

    std::set<AgentRole> planned;
    for (const auto& slice : plan->slices) planned.insert(slice.role);
    std::set<AgentRole> routed;
    std::set<ModelToolPolicy> policies;
    for (const auto& route : routes) {
        // Routes for roles outside the plan are ignored. The routed set can therefore only be part
        // of the planned one, and comparing the two for equality later asks whether each planned
        // role has a route. With planner and reviewer planned and a route for the reviewer alone,
        // the line reads "routed roles=1/2".
        if (!planned.contains(route.role)) continue;
        routed.insert(route.role);
        policies.insert(route.toolPolicy);
    }
    std::size_t succeeded = 0;
    std::size_t total = 0;
    bool blocked = false;
    if (execution != nullptr) {
        total = execution->results.size();
        // Trouble is any dependency issue in the report, or a failed or skipped result. Skipped
        // counts because that slice's work was not done.
        blocked = !execution->dependencyIssues.empty();
        for (const auto& result : execution->results) {
            if (result.state == AgentWorkState::succeeded) ++succeeded;
            if (result.state == AgentWorkState::failed || result.state == AgentWorkState::skipped) blocked = true;
        }
    }
    const LensLines planLines = {
        deliveryCountLine("planned roles", planned.size()),
        "routed roles=" + std::to_string(routed.size()) + "/" + std::to_string(planned.size()),
        deliveryCountLine("tool policies", policies.size()),
        "completed slices=" + std::to_string(succeeded) + "/" + std::to_string(total),
    };
    if (blocked)
        return lensItem(LensDimension::tools, LensState::needsAttention,
                        "Tool coordination has failed or dependency-blocked execution.", planLines,
                        "Resolve the failed tool handoff or dependency before continuing.");
    if (execution == nullptr)
        return lensItem(LensDimension::tools, LensState::developing,
                        "Tool routes are planned; execution evidence is still pending.", planLines,
                        "Run the planned slices and retain per-role command evidence.");
    // Roles are counted, not slices, so two slices owned by the same role do not reach the minimum
    // of two. The test for a positive total is needed because an empty report would otherwise
    // satisfy the last comparison with 0 == 0.
    if (planned.size() >= 2 && routed == planned && !policies.empty() && total > 0 && succeeded == total)
        return lensItem(LensDimension::tools, LensState::ready,
                        "Multiple role-owned tools completed coordinated execution.", planLines,
                        "Keep tool ownership and handoff evidence current.");
    return lensItem(LensDimension::tools, LensState::developing,
                    "Execution exists, but multi-role tool coordination is not fully evidenced.", planLines,
                    "Complete at least two role-owned slices with explicit tool policies.");
}

// ---- repair ----

DeliveryEvaluationItem repairItem(const SliceExecutionReport* execution, const VerificationReport* verification,
                                  const DiffReviewReport* review, std::span<const DiffReviewComment> comments,
                                  std::span<const ExecutionEvent> events) {
    // The latest exit code of each command, keyed by its trimmed text, and the keys that went from a
    // recorded failure to a pass.
    std::unordered_map<std::string, std::optional<std::int32_t>> latest;
    // A key stays here even if the command fails again later. That is harmless to the grade,
    // because the latest exit code then counts as an open issue and open issues are tested first.
    std::unordered_set<std::string> failureToPass;
    bool anyCommand = false;
    // Handles one list in its recorded order and is called for execution before verification, so a
    // verification result replaces an execution result for the same command. Swapping the two
    // calls would reverse which one counts as the latest.
    const auto walk = [&](const std::vector<CommandEvidence>& commands) {
        for (const auto& command : commands) {
            anyCommand = true;
            // Trimming lets "make test" and "make test " share one history.
            auto key = trimmed(command.command);
            auto found = latest.find(key);
            if (found != latest.end()) {
                const auto& earlier = found->second;
                // The earlier code is a reference into the map, so this test has to come before
                // the assignment that overwrites it. Exit codes 1 then 0 count as a repair; none
                // then 0 do not, because no failure had been recorded.
                if (deliveryCommandPassed(command.exitCode) && earlier && *earlier != 0) failureToPass.insert(key);
                found->second = command.exitCode;
            } else {
                latest.emplace(std::move(key), command.exitCode);
            }
        }
    };
    if (execution != nullptr) walk(execution->commands);
    if (verification != nullptr) walk(verification->commands);

    // Only the last outcome matters: a command that ended 1 and then 0 is closed, while one that
    // ended 0 and then 1, or whose last run has no code, is open.
    const auto openCommands = static_cast<std::size_t>(std::count_if(
        latest.begin(), latest.end(), [](const auto& entry) { return !deliveryCommandPassed(entry.second); }));
    std::size_t failedSlices = 0;
    if (execution != nullptr) {
        failedSlices = static_cast<std::size_t>(
            std::count_if(execution->results.begin(), execution->results.end(), [](const AgentWorkResult& result) {
                // A skipped slice is as open as a failed one, since neither delivered its work.
                return result.state == AgentWorkState::failed || result.state == AgentWorkState::skipped;
            }));
    }
    const std::size_t findings = review != nullptr ? review->findings.size() : 0;
    std::size_t openComments = 0;
    std::size_t dispatchedResolved = 0;
    for (const auto& comment : comments) {
        // Open notes are left out, so a remark of that severity does not hold the lens back.
        if (comment.state == DiffReviewCommentState::open && comment.severity != DiffReviewCommentSeverity::note)
            ++openComments;
        // Resolution alone is no proof of a repair round: the comment must also have been
        // dispatched at least once.
        if (comment.state == DiffReviewCommentState::resolved && comment.dispatchCount && *comment.dispatchCount > 0)
            ++dispatchedResolved;
    }
    // The views refer to names inside the events, which outlive this function's sets. Because
    // names are gathered in sets, one that failed three times and completed twice is a single
    // event repair.
    std::unordered_set<std::string_view> failedNames;
    std::unordered_set<std::string_view> completedNames;
    for (const auto& event : events) {
        if (event.phase == ExecutionEventPhase::failed) failedNames.insert(event.name);
        if (event.phase == ExecutionEventPhase::completed) completedNames.insert(event.name);
    }
    const auto eventRepairs = static_cast<std::size_t>(std::count_if(
        failedNames.begin(), failedNames.end(), [&](std::string_view name) { return completedNames.contains(name); }));

    // The four sources are simply added up. One failing command, one skipped slice, two findings
    // and no open comments give "open issues=4". The sources are not matched against each other,
    // so one cause may be counted more than once.
    const std::size_t openIssues = openCommands + failedSlices + findings + openComments;
    const LensLines lines = {
        deliveryCountLine("open issues", openIssues),
        deliveryCountLine("failure-to-pass commands", failureToPass.size()),
        deliveryCountLine("dispatched resolved comments", dispatchedResolved),
        deliveryCountLine("event repairs", eventRepairs),
    };
    constexpr std::string_view retainTrail =
        "When a check fails, retain the failure-to-pass or feedback-resolution trail.";
    if (openIssues > 0)
        return lensItem(LensDimension::repair, LensState::needsAttention,
                        "Open failures or review findings still require repair.", lines,
                        "Repair the open issue, rerun its check, and retain the transition evidence.");
    // Reached only with no open issues, so a past repair is credited once everything is closed
    // again.
    if (!failureToPass.empty() || dispatchedResolved > 0 || eventRepairs > 0)
        return lensItem(LensDimension::repair, LensState::ready,
                        "Failure-to-pass or dispatched-and-resolved feedback proves a repair iteration.", lines,
                        "Keep repair evidence attached to the affected command or review item.");
    // Separates having nothing to judge from having been checked without needing a repair. A
    // review without findings already counts as something to judge.
    if (!anyCommand && review == nullptr && comments.empty())
        return lensItem(LensDimension::repair, LensState::notObserved, "No repair loop evidence is recorded.", lines,
                        retainTrail);
    return lensItem(LensDimension::repair, LensState::developing,
                    "Checks are green, but no exercised repair iteration is recorded.", lines, retainTrail);
}

// ---- alternatives ----

DeliveryEvaluationItem alternativesItem(const ProjectChiefBrief* brief, std::span<const ModelRoute> routes) {
    if (brief == nullptr)
        return lensItem(LensDimension::alternatives, LensState::notObserved, "No alternative path is recorded.", {},
                        "Record a preferred approach plus at least one bounded fallback.");
    // The first configured route for the brief's role is preferred, and the route stored in the
    // brief serves as fallback, so a later change to the configuration is reflected here.
    const auto match = std::find_if(routes.begin(), routes.end(),
                                    [&](const ModelRoute& route) { return route.role == brief->route.role; });
    // Both branches name existing route objects, so the reference makes no copy and the views
    // collected below stay valid.
    const ModelRoute& primary = match != routes.end() ? *match : brief->route;
    // Options are distinct display names. A primary "A" with fallbacks "A" and "B" gives two
    // options; with the fallback "A" alone it gives one and the lens stays at developing.
    std::set<std::string_view> options = {primary.displayName};
    for (const auto& fallback : primary.fallbackModels) options.insert(fallback.displayName);
    const LensLines lines = {deliveryCountLine("route options", options.size()),
                             deliveryCountLine("roadmap steps", brief->roadmap.size())};
    if (options.size() >= 2 && !brief->roadmap.empty())
        return lensItem(LensDimension::alternatives, LensState::ready,
                        "A primary route and bounded fallback options are recorded.", lines,
                        "Revisit alternatives only when the recorded trigger or boundary changes.");
    return lensItem(LensDimension::alternatives, LensState::developing,
                    "A preferred route exists, but fallback or roadmap evidence is incomplete.", lines,
                    "Add a viable fallback and the condition that would select it.");
}

// ---- coherence ----

/// Depth-first search with an explicit stack; a slice's list is the first one given for its title.
bool hasDependencyCycle(const std::vector<CodingAgentSlice>& slices) {
    // A slice is on the path from its first visit until its dependencies have been followed.
    // Meeting an on-path slice again means a cycle, while meeting a finished one does not.
    enum class Mark : std::uint8_t { unvisited, onPath, finished };
    struct Node {
        const std::vector<std::string>* dependsOn = nullptr;
        Mark mark = Mark::unvisited;
    };
    // Keys are views of the slice titles, so the slices must outlive the search. The map is filled
    // completely before the search starts, and its elements keep their addresses, which lets the
    // stack frames hold plain pointers to them.
    std::unordered_map<std::string_view, Node> nodes;
    nodes.reserve(slices.size());
    // For a repeated title the first insertion wins and later ones are ignored; the repeat itself
    // is reported by the title check in the dependency issues.
    for (const auto& slice : slices) nodes.try_emplace(slice.title, Node{&slice.dependsOn});

    struct Frame {
        Node* node;
        // Index of the dependency to look at next, so the search resumes at the right place when a
        // deeper slice has been finished.
        std::size_t next;
    };
    std::vector<Frame> stack;
    // Each slice may have to be a starting point, because the graph can fall into unconnected
    // pieces. The visit order of the map does not affect the answer.
    for (auto& [title, start] : nodes) {
        if (start.mark != Mark::unvisited) continue;
        start.mark = Mark::onPath;
        stack.push_back({&start, 0});
        while (!stack.empty()) {
            auto& frame = stack.back();
            const auto& dependsOn = *frame.node->dependsOn;
            // This also covers a slice without dependencies, which is finished as soon as it
            // reaches the top of the stack.
            if (frame.next == dependsOn.size()) {
                frame.node->mark = Mark::finished;
                stack.pop_back();
                continue;
            }
            // The index moves on here, before the push below. That push may reallocate the stack
            // and leave the frame reference dangling, so the frame must not be touched after it.
            const auto found = nodes.find(dependsOn[frame.next++]);
            if (found == nodes.end()) continue;  // a missing dependency, reported on its own
            Node& next = found->second;
            // If A depends on B and B on A, A is marked, B is pushed, and B's entry then leads
            // back to the marked A. A slice that names itself is caught the same way.
            if (next.mark == Mark::onPath) return true;
            // If B and C both depend on D, the second arrival finds D finished and skips it. This
            // keeps shared dependencies from looking like cycles and limits each slice to one
            // visit.
            if (next.mark == Mark::finished) continue;
            next.mark = Mark::onPath;
            stack.push_back({&next, 0});
        }
    }
    return false;
}

DeliveryEvaluationItem coherenceItem(const DeliveryEvaluationBuilder::Inputs& in) {
    const auto& taskID = in.task.id;
    LensLines issues;
    const auto add = [&](std::string issue) {
        if (std::find(issues.begin(), issues.end(), issue) == issues.end()) issues.push_back(std::move(issue));
    };
    // The context pack is the one artifact here that is not optional, so it is compared without a
    // null check.
    if (in.contextPack.taskID != taskID) add("context task mismatch");
    if (in.chiefBrief != nullptr && in.chiefBrief->taskID != taskID) add("brief task mismatch");
    if (in.plan != nullptr && in.plan->taskID != taskID) add("plan task mismatch");
    if (in.decisionLedger != nullptr) {
        if (in.decisionLedger->taskID != taskID) add("ledger task mismatch");
        if (in.chiefBrief != nullptr && in.decisionLedger->briefID != in.chiefBrief->id) add("ledger brief mismatch");
        // A ledger without a plan identifier is not a mismatch, since it may have been written
        // before the plan. Only two identifiers that are both present and differ are reported.
        if (in.plan != nullptr && in.decisionLedger->planID && *in.decisionLedger->planID != in.plan->id)
            add("ledger plan mismatch");
    }
    if (in.sliceExecution != nullptr) {
        if (in.sliceExecution->taskID != taskID) add("execution task mismatch");
        if (in.plan != nullptr && in.sliceExecution->planID != in.plan->id) add("execution plan mismatch");
    }
    if (in.verification != nullptr && in.verification->taskID != taskID) add("verification task mismatch");
    if (in.review != nullptr && in.review->taskID != taskID) add("review task mismatch");
    if (std::any_of(in.reviewComments.begin(), in.reviewComments.end(),
                    [&](const DiffReviewComment& comment) { return comment.taskID != taskID; }))
        add("review comment task mismatch");
    if (in.plan != nullptr) {
        // Every dependency line counts, repeats included: a dependency named twice is reported twice.
        for (auto& issue : DeliveryEvaluationBuilder::dependencyIssues(*in.plan)) issues.push_back(std::move(issue));
    }

    if (!issues.empty()) {
        // Taking the smaller number means the list can shrink but is not padded with empty lines.
        // Identity mismatches were added before the dependency lines, so they are the ones that
        // survive the cut.
        issues.resize(std::min<std::size_t>(issues.size(), DeliveryEvaluationEvidencePolicy::maximumEntries));
        return lensItem(LensDimension::coherence, LensState::needsAttention,
                        "Artifact identity or plan dependency coherence is broken.", issues,
                        "Rebuild mismatched artifacts from the current task before execution.");
    }
    // Comes after the issues, so a context pack of another task is reported even when there is no
    // brief.
    if (in.chiefBrief == nullptr)
        return lensItem(LensDimension::coherence, LensState::notObserved, "The task has no structured brief yet.",
                        {"context task aligned"}, "Create the Chief brief from the current task and context pack.");
    // The graph can be called valid at this point because a plan with a dependency issue has
    // already led to the return above.
    const LensLines aligned = {
        "task IDs aligned",
        in.plan != nullptr ? "dependency graph=valid" : "dependency graph=pending",
        in.decisionLedger != nullptr ? "decision ledger=aligned" : "decision ledger=pending",
    };
    if (in.plan == nullptr || in.decisionLedger == nullptr)
        return lensItem(LensDimension::coherence, LensState::developing,
                        "The brief matches the task; plan and ledger coherence are still pending.", aligned,
                        "Create the plan and decision ledger from the current brief.");
    return lensItem(LensDimension::coherence, LensState::ready,
                    "Available task artifacts and plan dependencies are coherent.", aligned,
                    "Rebuild the report whenever the task, plan, or ledger identity changes.");
}

// ---- evidence ----

DeliveryEvaluationItem evidenceItem(const DeliveryEvaluationBuilder::Inputs& in) {
    const auto& taskID = in.task.id;
    // An absent record is no mismatch; only one that exists and carries another task counts.
    const bool mismatch = in.contextPack.taskID != taskID ||
                          (in.sliceExecution != nullptr && in.sliceExecution->taskID != taskID) ||
                          (in.verification != nullptr && in.verification->taskID != taskID) ||
                          (in.review != nullptr && in.review->taskID != taskID);
    // A stage counts as present only when it belongs to the task and holds something usable, so an
    // empty context pack is shown as missing.
    const bool context = in.contextPack.taskID == taskID && !in.contextPack.evidence.empty();
    const bool execution = in.sliceExecution != nullptr && in.sliceExecution->taskID == taskID &&
                           (!in.sliceExecution->results.empty() || !in.sliceExecution->commands.empty());
    const bool verification =
        in.verification != nullptr && in.verification->taskID == taskID && !in.verification->commands.empty();
    // Unlike the other stages, a review counts by existing at all: having no findings is a valid
    // result, not missing content.
    const bool review = in.review != nullptr && in.review->taskID == taskID;
    const auto presence = [](bool present) { return std::string(present ? "present" : "missing"); };
    const LensLines lines = {
        "context=" + presence(context),
        "execution=" + presence(execution),
        "verification=" + presence(verification),
        "review=" + presence(review),
        deliveryCountLine("run events", in.executionEvents.size()),
        "run eval=" +
            (in.runEvaluation != nullptr ? enumString(in.runEvaluation->conclusion()) : std::string("notRun")),
    };
    // A passed evaluation is not enough by itself. The run must belong to this task and at least
    // one event must be there to back the conclusion.
    const bool runPassed = in.executionRun != nullptr && in.executionRun->envelope.taskID == taskID &&
                           in.runEvaluation != nullptr &&
                           in.runEvaluation->conclusion() == RunAssertionStatus::passed && !in.executionEvents.empty();
    // A recorded agent run must have passed; a slice report alone does not complete the chain then.
    const bool executionLeg = in.executionRun == nullptr ? execution : runPassed;
    constexpr std::string_view collectNext =
        "Collect the next missing stage without promoting local evidence to remote proof.";
    if (mismatch)
        return lensItem(LensDimension::evidence, LensState::needsAttention,
                        "Evidence belongs to more than one task identity.", lines,
                        "Discard mismatched evidence and recollect it for the current task.");
    // Looks at the four stages only, so run events or a run evaluation alone leave the lens at not
    // observed.
    if (!context && !execution && !verification && !review)
        return lensItem(LensDimension::evidence, LensState::notObserved, "No current evidence is recorded.", lines,
                        collectNext);
    // With context, verification, review and a slice report all present, the chain is complete if
    // no agent run is recorded. If a run is recorded and its evaluation did not pass, the same
    // records give developing.
    if (context && verification && review && executionLeg)
        return lensItem(LensDimension::evidence, LensState::ready,
                        "Context, execution, verification, and review form a traceable chain.", lines,
                        "Keep source trust, skipped checks, and residual risks attached at closeout.");
    return lensItem(LensDimension::evidence, LensState::developing, "The evidence chain is present but incomplete.",
                    lines, collectNext);
}

// ---- scope ----

DeliveryEvaluationItem scopeItem(const ProjectChiefBrief* brief, const ChiefDecisionLedger* ledger,
                                 std::span<const ExecutionEvent> events) {
    if (brief == nullptr)
        return lensItem(LensDimension::scope, LensState::notObserved,
                        "MVP, constraints, and approval boundaries are not recorded.", {},
                        "Create a brief that separates MVP, exclusions, and approval-gated work.");
    // Adds waiting ledger gates and approval events that need input: one pending gate and two such
    // events make 3. Blocked gates are not part of this number, so the standing gate for
    // destructive operations does not hold the lens at needs attention.
    std::size_t pending = ledger != nullptr ? ledger->pendingApprovalCount() : 0;
    pending += static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const ExecutionEvent& event) {
        return event.category == ExecutionEventCategory::approval && event.phase == ExecutionEventPhase::needsInput;
    }));
    // False without a ledger, so a complete brief alone cannot make the scope ready.
    const bool acceptedScope =
        ledger != nullptr && std::any_of(ledger->decisions.begin(), ledger->decisions.end(), [](const auto& decision) {
            return decision.scope == ChiefDecisionScope::scope && decision.state == ChiefDecisionState::accepted;
        });
    const LensLines lines = {
        deliveryCountLine("goals", brief->goals.size()),
        deliveryCountLine("mvp items", brief->mvp.size()),
        deliveryCountLine("constraints", brief->constraints.size()),
        deliveryCountLine("pending approval gates", pending),
    };
    if (pending > 0)
        return lensItem(LensDimension::scope, LensState::needsAttention,
                        "Scope is bounded, but an approval gate remains unresolved.", lines,
                        "Keep gated work stopped until the required approval or evidence arrives.");
    // All three lists must have entries and the scope must have been accepted. A brief with goals
    // and MVP items but no constraints stays at developing.
    if (!brief->goals.empty() && !brief->mvp.empty() && !brief->constraints.empty() && acceptedScope)
        return lensItem(LensDimension::scope, LensState::ready,
                        "MVP, constraints, and approval gates define the execution boundary.", lines,
                        "Treat newly requested work as a new decision, not silent scope expansion.");
    return lensItem(LensDimension::scope, LensState::developing,
                    "Scope intent exists, but the accepted boundary is incomplete.", lines,
                    "Accept the MVP boundary and record approval gates before execution.");
}

}  // namespace

// Lists structural faults of a plan, in the order duplicate titles, then self and missing
// dependencies slice by slice, then cycles. An empty result means every dependency names a slice
// of the plan and none lead back to themselves.
std::vector<std::string> DeliveryEvaluationBuilder::dependencyIssues(const MultiAgentCodingPlan& plan) {
    LensLines issues;
    std::unordered_set<std::string_view> titles;
    titles.reserve(plan.slices.size());
    for (const auto& slice : plan.slices) titles.insert(slice.title);
    // The set holds each title once, so three slices named A, B and B give two titles and one
    // line, however many repeats there are.
    if (titles.size() != plan.slices.size()) issues.emplace_back("duplicate slice title");
    for (const auto& slice : plan.slices) {
        // Reported once per slice even if it names itself twice. The same slice also brings up the
        // cycle line at the end, because it is a cycle of length one.
        if (std::find(slice.dependsOn.begin(), slice.dependsOn.end(), slice.title) != slice.dependsOn.end())
            issues.push_back("self dependency: " + slice.title);
        for (const auto& entry : slice.dependsOn) {
            // A slice's own title is always in the set, so a self dependency is not reported as
            // missing too.
            if (!titles.contains(entry)) issues.push_back("missing dependency: " + entry);
        }
    }
    if (hasDependencyCycle(plan.slices)) issues.emplace_back("dependency cycle");
    return issues;
}

// Most lenses get just the records they judge. Coherence and evidence receive the whole input
// because they compare task identities across records. Mismatched records are not filtered out
// beforehand, so the other lenses still count them while those two raise the mismatch.
DeliveryEvaluationReport DeliveryEvaluationBuilder::build(const Inputs& inputs) const {
    return DeliveryEvaluationReport::make(
        inputs.task.id,
        {
            toolsItem(inputs.task, inputs.routes, inputs.plan, inputs.sliceExecution, inputs.executionEvents),
            repairItem(inputs.sliceExecution, inputs.verification, inputs.review, inputs.reviewComments,
                       inputs.executionEvents),
            alternativesItem(inputs.chiefBrief, inputs.routes),
            coherenceItem(inputs),
            evidenceItem(inputs),
            scopeItem(inputs.chiefBrief, inputs.decisionLedger, inputs.executionEvents),
        });
}

}  // namespace tolvarine
