// The figures that reconciliation derives from a run's events, kept up to date one event at a time so
// that reconciling after each new event does not rescan the run.
#pragma once

#include "foundation/Dates.hpp"
#include "governance/ExecutionEvent.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tolvarine {

class ExecutionRunTally {
public:
    ExecutionRunTally() = default;
    /// The tally of the events in the order given.
    explicit ExecutionRunTally(const std::vector<ExecutionEvent>& events);

    /// Counts one more event, the last of the list so far. Amortised constant time.
    void add(const ExecutionEvent& event);

    std::int64_t eventCount() const { return m_eventCount; }
    /// Distinct item ids among the `tool` events; events without an item id do not count.
    std::int64_t toolCount() const { return static_cast<std::int64_t>(m_toolItemIDs.size()); }
    /// Events of category `approval`, in any phase.
    std::int64_t approvalCount() const { return m_approvalCount; }
    bool anyNeedsInput() const { return m_anyNeedsInput; }
    bool anyFailedCompletion() const { return m_anyFailedCompletion; }
    bool anyCompletedCompletion() const { return m_anyCompletedCompletion; }
    /// The `createdAt` of the last event; nothing for no events.
    const std::optional<Date>& lastCreatedAt() const { return m_lastCreatedAt; }

private:
    std::int64_t m_eventCount = 0;
    std::unordered_set<std::string> m_toolItemIDs;
    std::int64_t m_approvalCount = 0;
    bool m_anyNeedsInput = false;
    bool m_anyFailedCompletion = false;
    bool m_anyCompletedCompletion = false;
    std::optional<Date> m_lastCreatedAt;
};

}  // namespace tolvarine
