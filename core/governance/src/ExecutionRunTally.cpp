/*
 * Condenses a run's events into counts, flags and a last time, one event at a time. Flags are only
 * ever raised, so a later event cannot withdraw an earlier failure or request for input.
 */
#include "governance/ExecutionRunTally.hpp"

namespace tolvarine {

ExecutionRunTally::ExecutionRunTally(const std::vector<ExecutionEvent>& events) {
    // Each event adds at most one ID, and events sharing an item ID count as one tool item.
    m_toolItemIDs.reserve(events.size());
    for (const auto& event : events) add(event);
}

void ExecutionRunTally::add(const ExecutionEvent& event) {
    ++m_eventCount;
    if (event.category == ExecutionEventCategory::tool && event.adapterItemID)
        m_toolItemIDs.insert(*event.adapterItemID);
    if (event.category == ExecutionEventCategory::approval) ++m_approvalCount;
    if (event.phase == ExecutionEventPhase::needsInput) m_anyNeedsInput = true;
    if (event.category == ExecutionEventCategory::completion) {
        if (event.phase == ExecutionEventPhase::failed) m_anyFailedCompletion = true;
        if (event.phase == ExecutionEventPhase::completed) m_anyCompletedCompletion = true;
    }
    // The time of the event added last, not the greatest time, so events should be added in
    // chronological order.
    m_lastCreatedAt = event.createdAt;
}

}  // namespace tolvarine
