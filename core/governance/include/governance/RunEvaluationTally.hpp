// What the run evaluation reads of a run's events, kept up to date one event at a time so that evaluating
// after each new event does not rescan the run.
#pragma once

#include "foundation/Uuid.hpp"
#include "governance/ExecutionEvent.hpp"

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace tolvarine {

class RunEvaluationTally {
public:
    RunEvaluationTally() = default;
    /// The tally of the events in the order given.
    explicit RunEvaluationTally(const std::vector<ExecutionEvent>& events);

    /// Counts one more event, the last of the list so far. Amortised constant time.
    void add(const ExecutionEvent& event);

    /// The ids of the events of a category, in the order they came.
    const std::vector<Uuid>& contextIDs() const { return m_contextIDs; }
    const std::vector<Uuid>& toolIDs() const { return m_toolIDs; }
    const std::vector<Uuid>& sandboxIDs() const { return m_sandboxIDs; }
    const std::vector<Uuid>& orchestrationIDs() const { return m_orchestrationIDs; }
    const std::vector<Uuid>& memoryIDs() const { return m_memoryIDs; }
    /// The ids of every event, in the order they came.
    const std::vector<Uuid>& eventIDs() const { return m_eventIDs; }

    /// Whether a `tool` event started an item id (events without one do not count).
    bool anyStartedTool() const { return !m_startedTools.empty(); }
    /// Whether an item id of a started `tool` event has no terminal `tool` event (completed, failed, needs input,
    /// unavailable).
    bool anyUnfinishedTool() const { return m_unfinishedTools > 0; }
    bool anyFailedOrchestration() const { return m_anyFailedOrchestration; }
    bool anyCompletedSandbox() const { return m_anyCompletedSandbox; }
    bool anyFailedSandbox() const { return m_anyFailedSandbox; }
    bool anyCompletion() const { return m_anyCompletion; }
    /// Whether the events so far are numbered 1, 2, 3… without a gap.
    bool sequenceUnbroken() const { return m_sequenceRun == m_eventIDs.size(); }

private:
    std::vector<Uuid> m_contextIDs;
    std::vector<Uuid> m_toolIDs;
    std::vector<Uuid> m_sandboxIDs;
    std::vector<Uuid> m_orchestrationIDs;
    std::vector<Uuid> m_memoryIDs;
    std::vector<Uuid> m_eventIDs;
    std::unordered_set<std::string> m_startedTools;
    std::unordered_set<std::string> m_terminalTools;
    std::size_t m_unfinishedTools = 0;
    bool m_anyFailedOrchestration = false;
    bool m_anyCompletedSandbox = false;
    bool m_anyFailedSandbox = false;
    bool m_anyCompletion = false;
    /// How many events from the first on are numbered by their place.
    std::size_t m_sequenceRun = 0;
};

}  // namespace tolvarine
