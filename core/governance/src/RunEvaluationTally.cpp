/*
 * Condenses a run's events into the ID lists, flags and counters that RunEvaluator reads. The
 * constructor feeds events one by one through add, so a tally extended event by event ends up the
 * same as one built from the whole list. Order matters for the sequence check, while tool starts
 * and ends may arrive in either order.
 */
#include "governance/RunEvaluationTally.hpp"

namespace tolvarine {
namespace {

using Category = ExecutionEventCategory;
using Phase = ExecutionEventPhase;

// Waiting for input and being unavailable also end an item, so neither leaves a tool counted as
// unfinished.
bool isTerminal(Phase phase) {
    return phase == Phase::completed || phase == Phase::failed || phase == Phase::needsInput ||
           phase == Phase::unavailable;
}

}  // namespace

RunEvaluationTally::RunEvaluationTally(const std::vector<ExecutionEvent>& events) {
    m_eventIDs.reserve(events.size());
    for (const auto& event : events) add(event);
}

void RunEvaluationTally::add(const ExecutionEvent& event) {
    // Numbered by its place while every event before it was.
    if (m_sequenceRun == m_eventIDs.size() && event.sequence == static_cast<std::int64_t>(m_sequenceRun) + 1) {
        ++m_sequenceRun;
    }
    m_eventIDs.push_back(event.id);
    switch (event.category) {
        case Category::context:
            m_contextIDs.push_back(event.id);
            break;
        case Category::tool:
            m_toolIDs.push_back(event.id);
            // Without an item ID a start cannot be paired with its end, so the event is listed but
            // not tracked.
            if (!event.adapterItemID) break;
            // An item is unfinished from its first start until its first terminal event, in either order.
            if (event.phase == Phase::started && m_startedTools.insert(*event.adapterItemID).second &&
                !m_terminalTools.contains(*event.adapterItemID)) {
                ++m_unfinishedTools;
            }
            if (isTerminal(event.phase) && m_terminalTools.insert(*event.adapterItemID).second &&
                m_startedTools.contains(*event.adapterItemID)) {
                --m_unfinishedTools;
            }
            break;
        case Category::sandbox:
            m_sandboxIDs.push_back(event.id);
            if (event.phase == Phase::completed) m_anyCompletedSandbox = true;
            if (event.phase == Phase::failed) m_anyFailedSandbox = true;
            break;
        case Category::orchestration:
            m_orchestrationIDs.push_back(event.id);
            if (event.phase == Phase::failed) m_anyFailedOrchestration = true;
            break;
        case Category::memory:
            m_memoryIDs.push_back(event.id);
            break;
        case Category::completion:
            m_anyCompletion = true;
            break;
        default:
            break;
    }
}

}  // namespace tolvarine
