/*
 * Turns a task's roles into work items and runs one worker function over a list of items, one
 * thread for each item. The worker is called from several threads at once, so it must tolerate
 * concurrent calls. Results gather in a single list guarded by a mutex, and the list is sorted
 * only after the threads are joined.
 */
#include "slices/ParallelAgentScheduler.hpp"

#include "foundation/Dates.hpp"
#include "foundation/SecretRedactor.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace tolvarine {

std::vector<AgentWorkItem> ParallelAgentScheduler::plan(const TaskRun& task, const std::vector<ModelRoute>& routes,
                                                        std::string_view prompt,
                                                        const std::map<AgentRole, WorktreePlan>& worktreePlans) const {
    std::vector<AgentWorkItem> items;
    for (const auto role : task.roles) {
        const auto route = std::ranges::find(routes, role, &ModelRoute::role);
        // A role without a route gets no item, so the list can be shorter than task.roles. If
        // several routes name the role, the first one wins.
        if (route == routes.end()) continue;
        AgentWorkItem item;
        item.id = Uuid::random();
        item.role = role;
        item.prompt = std::string(prompt);
        item.route = *route;
        if (const auto worktree = worktreePlans.find(role); worktree != worktreePlans.end())
            item.isolatedWorktreePath = worktree->second.path;
        items.push_back(std::move(item));
    }
    return items;
}

namespace {

// A worker breaks its promise by throwing; its item still gets a result, so none goes missing.
AgentWorkResult resultOfFailedWorker(const AgentWorkItem& item, const std::string& message, Date startedAt) {
    AgentWorkResult result;
    result.id = Uuid::random();
    result.itemID = item.id;
    result.role = item.role;
    result.state = AgentWorkState::failed;
    // Exception text can carry secrets out of the worker, so it is redacted before it is stored.
    result.summary = SecretRedactor().redact(message).text;
    result.startedAt = startedAt;
    result.completedAt = currentDate();
    return result;
}

}  // namespace

std::vector<AgentWorkResult> ParallelAgentScheduler::run(const std::vector<AgentWorkItem>& items,
                                                         const Worker& worker) const {
    std::mutex finishedMutex;
    std::vector<AgentWorkResult> finished;
    finished.reserve(items.size());
    {
        // The inner scope exists for its closing brace: destroying the jthreads joins them, so
        // nothing can still push into finished when it is sorted.
        std::vector<std::jthread> threads;
        threads.reserve(items.size());
        const auto work = [&worker, &finishedMutex, &finished](const AgentWorkItem& item) {
            const auto startedAt = currentDate();
            AgentWorkResult result;
            try {
                result = worker(item);
            } catch (const std::exception& error) {
                result = resultOfFailedWorker(item, error.what(), startedAt);
            } catch (...) {
                result = resultOfFailedWorker(item, "The agent worker failed.", startedAt);
            }
            const std::lock_guard lock(finishedMutex);
            finished.push_back(std::move(result));
        };
        for (const auto& item : items) {
            try {
                // The thread gets a reference, not a copy; that holds because items outlives the
                // join below.
                threads.emplace_back(work, std::cref(item));
            } catch (const std::system_error&) {
                // No thread to be had: the item still runs, on this one.
                work(item);
            }
        }
    }
    // The key is the start time inside each result, which a worker that returns normally fills in
    // itself. Items started at 10:02 and 10:01 come back as 10:01, 10:02, whatever their order in
    // items; equal times stay in finishing order.
    std::ranges::stable_sort(finished, {}, &AgentWorkResult::startedAt);
    return finished;
}

}  // namespace tolvarine
