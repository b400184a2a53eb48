/*
 * Executes a coding plan slice by slice, in waves that respect the dependencies between slices,
 * and reports the results in plan order. run() loops over the pending slices: it ends those that
 * can no longer run, picks a wave from those that are ready, runs the wave on threads and books
 * the outcomes before it looks again. Slices refer to each other by title, while planned tasks and
 * model bindings are looked up by slice id. Threads share only the list of executed slices, under
 * a mutex; the rest of the bookkeeping stays with the calling thread.
 */
#include "slices/SliceRunExecutor.hpp"

#include "foundation/Text.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tolvarine {

// run() calls runSlice on this one object from several threads, so whatever runSlice does with
// these members can happen concurrently.
SliceRunExecutor::SliceRunExecutor(std::shared_ptr<ProcessRunning> runner, DelegatedCodexAdapter codexAdapter,
                                   ClaudeCodeAdapter claudeCodeAdapter, OpenAICompatibleClient compatibleModelClient,
                                   DocsGovernanceChecker docsChecker, MultiAgentCodingPlanner planner)
    : m_runner(std::move(runner)),
      m_codexAdapter(std::move(codexAdapter)),
      m_claudeCodeAdapter(std::move(claudeCodeAdapter)),
      m_compatibleModelClient(std::move(compatibleModelClient)),
      m_docsChecker(std::move(docsChecker)),
      m_planner(planner) {}

// Stands in when no route names the slice's role, so the slice keeps its work item and its place
// in the report instead of being dropped.
ModelRoute SliceRunExecutor::missingRoute(AgentRole role) {
    ModelRoute route;
    route.role = role;
    route.provider = ModelProvider::localRules;
    route.displayName = "Missing route";
    route.modelID = "missing-route";
    route.reasoningEffort = ReasoningEffort::none;
    route.costTier = ModelCostTier::freeLocal;
    route.latencyTier = ModelLatencyTier::instant;
    route.toolPolicy = ModelToolPolicy::none;
    route.rationale = "No route was available for this slice.";
    return route;
}

// Every call makes a new id, so build the item once per slice and carry it through to the result,
// whose itemID must match. The route is matched by role, first match first, but the model binding
// by slice id, so two slices of one role share a route and can still have different bindings.
AgentWorkItem SliceRunExecutor::workItem(const CodingAgentSlice& slice, const MultiAgentCodingPlan& plan,
                                         const std::vector<ModelRoute>& routes,
                                         const std::map<Uuid, ResolvedModelBinding>& modelBindings) const {
    AgentWorkItem item;
    item.id = Uuid::random();
    item.role = slice.role;
    item.prompt = m_planner.handoffPrompt(slice, plan);
    const auto route = std::ranges::find(routes, slice.role, &ModelRoute::role);
    item.route = route != routes.end() ? *route : missingRoute(slice.role);
    if (const auto binding = modelBindings.find(slice.id); binding != modelBindings.end())
        item.modelBinding = binding->second;
    item.isolatedWorktreePath = slice.isolatedWorktreePath;
    return item;
}

// Picks what runs together. The first implementation or integration slice in ready runs alone,
// even when other slices stand before it: {tests, implementation, docs} gives {implementation}.
// Otherwise the first slices up to the limit are taken: {contract, tests, docs} with a limit of 2
// gives {contract, tests}, and docs waits for a later wave.
std::vector<CodingAgentSlice> SliceRunExecutor::executionWave(const std::vector<CodingAgentSlice>& ready,
                                                              std::int64_t maxParallelism) {
    const auto alone = std::ranges::find_if(ready, [](const CodingAgentSlice& slice) {
        return slice.kind == CodingSliceKind::implementation || slice.kind == CodingSliceKind::integration;
    });
    if (alone != ready.end()) return {*alone};
    // The limit is raised to at least 1 before the cast, since a negative number would turn into a
    // huge unsigned one and a zero would give an empty wave that never shrinks the pending list.
    const auto count =
        std::min<std::size_t>(ready.size(), static_cast<std::size_t>(std::max<std::int64_t>(maxParallelism, 1)));
    return {ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(count)};
}

namespace {

// What one slice of a wave came back with.
struct ExecutedSlice {
    CodingAgentSlice slice;
    AgentWorkItem item;
    SliceOutcome outcome;
    Date startedAt;
    Date completedAt;
};

// The bookkeeping of one run, touched only by the calling thread, between waves.
struct SliceRunBook {
    std::vector<CodingAgentSlice> pending;
    // The end state by title. A title being present, whatever its state, is what marks a
    // dependency as finished.
    std::unordered_map<std::string, AgentWorkState> states;
    // Titles whose dependants must be skipped: slices that failed while running and slices that
    // ended without running.
    std::set<std::string> blocking;
    // Position of each title in the plan, used to bring results back from finishing order to plan
    // order.
    std::unordered_map<std::string, std::size_t> planOrder;
    std::vector<AgentWorkResult> results;
    std::vector<CommandEvidence> commands;
    std::vector<std::string> skippedChecks;
    std::vector<SliceExecutionWave> waves;
    std::vector<std::string> dependencyIssues;

    std::size_t orderOf(const std::string& title) const {
        const auto found = planOrder.find(title);
        return found != planOrder.end() ? found->second : planOrder.size();
    }

    // Matches by id rather than by title, so another slice that happens to share a title stays
    // pending.
    void removeFromPending(const std::vector<CodingAgentSlice>& handled) {
        std::erase_if(pending, [&](const CodingAgentSlice& slice) {
            return std::ranges::any_of(handled, [&](const CodingAgentSlice& done) { return done.id == slice.id; });
        });
    }

    // A slice that ends without running: its result, the state it ends in, and whether it blocks.
    void endWithoutRunning(const CodingAgentSlice& slice, const AgentWorkItem& item, AgentWorkState state,
                           std::string summary, std::string risk, Date at) {
        states[slice.title] = state;
        // A skipped slice blocks as well, which is how a failure travels down a chain: A fails, B
        // is skipped because of A, then C because of B.
        blocking.insert(slice.title);
        AgentWorkResult result;
        result.id = Uuid::random();
        result.itemID = item.id;
        result.role = slice.role;
        result.state = state;
        result.summary = std::move(summary);
        result.sliceTitle = slice.title;
        result.residualRisks.push_back(std::move(risk));
        // Nothing ran, so start and end are the same moment and the duration is zero.
        result.startedAt = at;
        result.completedAt = at;
        results.push_back(std::move(result));
    }
};

// Keeps the first occurrence of each text in its original place: {a, b, a} gives {a, b}.
std::vector<std::string> withoutRepeats(const std::vector<std::string>& texts) {
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const auto& text : texts) {
        if (seen.insert(text).second) kept.push_back(text);
    }
    return kept;
}

}  // namespace

// Each pass of the loop checks in a fixed order: a requested stop, slices blocked by a failure,
// slices that are ready, and finally slices that can never become ready. Each pass either takes at
// least one slice off the pending list or ends the loop, so the loop cannot spin without progress.
SliceExecutionReport SliceRunExecutor::run(const MultiAgentCodingPlan& plan, const std::vector<ModelRoute>& routes,
                                           const std::filesystem::path& projectRoot,
                                           const std::map<Uuid, PlannedTask>& plannedTasks,
                                           const std::map<Uuid, ResolvedModelBinding>& modelBindings,
                                           const SliceExecutionOptions& options, std::stop_token stop) const {
    SliceRunBook book;
    book.pending = plan.slices;
    // try_emplace keeps the first index when a title occurs twice.
    for (std::size_t index = 0; index < plan.slices.size(); ++index)
        book.planOrder.try_emplace(plan.slices[index].title, index);
    const auto waveLimit = std::max<std::int64_t>(plan.maxParallelism, 1);

    while (!book.pending.empty()) {
        // A stop starts nothing more: every slice not yet run fails as not started, so a stopped run
        // never reads as a success.
        if (stop.stop_requested()) {
            for (const auto& slice : book.pending) {
                const auto item = workItem(slice, plan, routes, modelBindings);
                book.endWithoutRunning(slice, item, AgentWorkState::failed, std::string(stoppedSummary),
                                       "The slice run was stopped before " + slice.title + " started.", currentDate());
            }
            book.skippedChecks.emplace_back(stoppedCheck);
            book.pending.clear();
            break;
        }

        // The dependants of a failed slice, directly or through other skipped slices, before anything runs.
        std::vector<CodingAgentSlice> blocked;
        // Collects first and ends the slices afterwards, so one pass takes only those blocked by
        // what was known when it began. Their own dependants follow in the next pass.
        for (const auto& slice : book.pending) {
            if (std::ranges::any_of(slice.dependsOn,
                                    [&](const std::string& title) { return book.blocking.contains(title); }))
                blocked.push_back(slice);
        }
        if (!blocked.empty()) {
            for (const auto& slice : blocked) {
                const auto at = currentDate();
                const auto item = workItem(slice, plan, routes, modelBindings);
                std::vector<std::string> failedDependencies;
                // Names only the dependencies that block, not those that finished well or are
                // still open.
                for (const auto& title : slice.dependsOn) {
                    if (book.blocking.contains(title)) failedDependencies.push_back(title);
                }
                auto issue = "Dependency failure blocked " + slice.title + ".";
                // issue is copied here as the slice's risk, because the same text is moved into
                // the report's dependency issues right after.
                book.endWithoutRunning(
                    slice, item, AgentWorkState::skipped,
                    "Skipped because required slice evidence failed: " + join(failedDependencies, ", ") + ".", issue,
                    at);
                book.dependencyIssues.push_back(std::move(issue));
            }
            book.removeFromPending(blocked);
            // Starts over instead of going on to the ready slices, so that skips spread through
            // the whole chain, and a stop is noticed, before the next wave begins.
            continue;
        }

        std::vector<CodingAgentSlice> ready;
        // A slice without dependencies is ready at once, since all_of is true for an empty list.
        for (const auto& slice : book.pending) {
            if (std::ranges::all_of(slice.dependsOn,
                                    [&](const std::string& title) { return book.states.contains(title); }))
                ready.push_back(slice);
        }
        // Waves are joined before the loop comes back here, so no running slice could still supply
        // a missing title; waiting longer would change nothing.
        if (ready.empty()) {
            // Every pending slice waits on a title no slice has, on itself, or on a cycle.
            for (const auto& slice : book.pending) {
                const auto at = currentDate();
                const auto item = workItem(slice, plan, routes, modelBindings);
                std::vector<std::string> unresolved;
                for (const auto& title : slice.dependsOn) {
                    if (!book.states.contains(title)) unresolved.push_back(title);
                }
                auto issue = "Missing or cyclic dependency blocked " + slice.title + ".";
                book.endWithoutRunning(
                    slice, item, AgentWorkState::skipped,
                    "Skipped because dependencies could not be resolved: " + join(unresolved, ", ") + ".", issue, at);
                book.dependencyIssues.push_back(std::move(issue));
            }
            book.skippedChecks.emplace_back(missingDependencyCheck);
            book.pending.clear();
            break;
        }

        const auto wave = executionWave(ready, waveLimit);
        const auto waveStartedAt = currentDate();
        std::vector<ExecutedSlice> executed;
        {
            std::mutex executedMutex;
            // Runs on a child thread, or on the calling thread when no child could be started. The
            // finished record is built before the lock is taken, so the mutex is held only for the
            // push.
            const auto work = [&](const CodingAgentSlice& slice, const AgentWorkItem& item) {
                const auto startedAt = currentDate();
                const auto task = plannedTasks.find(slice.id);
                auto outcome = runSlice(slice, item, plan, projectRoot,
                                        task != plannedTasks.end() ? &task->second : nullptr, options, stop);
                ExecutedSlice done{slice, item, std::move(outcome), startedAt, currentDate()};
                const std::lock_guard lock(executedMutex);
                executed.push_back(std::move(done));
            };
            // Declared after the mutex and work, so it is destroyed first and joins the children
            // while both still exist. The jthreads' own stop tokens are not used; only the
            // caller's token reaches runSlice.
            std::vector<std::jthread> children;
            children.reserve(wave.size());
            for (const auto& slice : wave) {
                const auto item = workItem(slice, plan, routes, modelBindings);
                try {
                    // The thread receives its own copies of slice and item. The item needs that,
                    // because it is local to this loop step and gone before the thread may have
                    // read it.
                    children.emplace_back(work, slice, item);
                } catch (const std::system_error&) {
                    // No thread to be had: the slice still runs, on this one.
                    work(slice, item);
                }
            }
        }
        // Slices were pushed in finishing order. Plan order makes the commands and skipped checks
        // of a wave come out the same however the threads were timed.
        std::ranges::stable_sort(executed, {},
                                 [&](const ExecutedSlice& done) { return book.orderOf(done.slice.title); });

        SliceExecutionWave record;
        record.id = Uuid::random();
        // Wave numbers start at 1 and count only waves that ran; passes that merely skip slices
        // add none.
        record.index = static_cast<std::int64_t>(book.waves.size()) + 1;
        for (const auto& slice : wave) record.sliceTitles.push_back(slice.title);
        record.startedAt = waveStartedAt;
        record.completedAt = currentDate();
        book.waves.push_back(std::move(record));

        for (auto& done : executed) {
            book.states[done.slice.title] = done.outcome.state;
            // Only a failure blocks: a slice whose own work was switched off lets its dependants run.
            if (done.outcome.state == AgentWorkState::failed) book.blocking.insert(done.slice.title);
            // Copied, not moved, because the first command is read again below for the slice's own
            // result.
            book.commands.insert(book.commands.end(), done.outcome.commands.begin(), done.outcome.commands.end());
            book.skippedChecks.insert(book.skippedChecks.end(), done.outcome.skippedChecks.begin(),
                                      done.outcome.skippedChecks.end());
            AgentWorkResult result;
            result.id = Uuid::random();
            result.itemID = done.item.id;
            result.role = done.slice.role;
            result.state = done.outcome.state;
            result.summary = std::move(done.outcome.summary);
            result.sliceTitle = done.slice.title;
            // A result holds only its first command; for an integration slice that is the git
            // status call, while the git diff is found in the report's commands.
            if (!done.outcome.commands.empty()) result.command = done.outcome.commands.front();
            result.residualRisks = std::move(done.outcome.residualRisks);
            result.startedAt = done.startedAt;
            result.completedAt = done.completedAt;
            book.results.push_back(std::move(result));
        }
        book.removeFromPending(wave);
    }

    SliceExecutionReport report;
    report.id = Uuid::random();
    report.taskID = plan.taskID;
    report.planID = plan.id;
    report.results = std::move(book.results);
    // Sorts again across the whole run, because skipped slices and later waves were appended as
    // they came. With a plan of A, B, C where C ran before B, the report still reads A, B, C.
    // Commands are not sorted here and stay in wave order.
    std::ranges::stable_sort(report.results, {}, [&](const AgentWorkResult& result) {
        return book.orderOf(result.sliceTitle.value_or(std::string()));
    });
    report.commands = std::move(book.commands);
    report.skippedChecks = withoutRepeats(book.skippedChecks);
    report.waves = std::move(book.waves);
    report.dependencyIssues = withoutRepeats(book.dependencyIssues);
    report.createdAt = currentDate();
    return report;
}

}  // namespace tolvarine
