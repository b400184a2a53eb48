/*
 * Keeps a run's events in order with lookups beside them. append has admit drop a repeated item
 * event or flag an irregular one, then index updates the tally and the item sets before the event
 * joins the list. Events handed to the constructor are sorted and indexed but do not go through
 * admit.
 */
#include "governance/ExecutionEventAccumulator.hpp"

#include <algorithm>
#include <type_traits>

namespace tolvarine {

// A growing log moves its events into a larger buffer; a copy there would make appends cost more than
// amortised constant time.
static_assert(std::is_nothrow_move_constructible_v<ExecutionEvent>);

ExecutionEventAccumulator::ExecutionEventAccumulator(std::vector<ExecutionEvent> events) : m_events(std::move(events)) {
    // Sorting comes before indexing because the tally takes events in order; events with the same
    // sequence keep the order they were given in.
    std::stable_sort(m_events.begin(), m_events.end(), [](const ExecutionEvent& left, const ExecutionEvent& right) {
        return left.sequence < right.sequence;
    });
    m_itemKeys.reserve(m_events.size());
    for (const auto& event : m_events) index(event);
}

std::string ExecutionEventAccumulator::duplicateKey(const std::string& adapterItemID, ExecutionEventCategory category,
                                                    ExecutionEventPhase phase) {
    std::string key;
    key.reserve(adapterItemID.size() + 2);
    // Category and phase take one character each in front of the item id: values 0 and 1 with "x7"
    // give "ABx7".
    key.push_back(static_cast<char>('A' + static_cast<int>(category)));
    key.push_back(static_cast<char>('A' + static_cast<int>(phase)));
    key += adapterItemID;
    return key;
}

void ExecutionEventAccumulator::index(const ExecutionEvent& event) {
    m_tally.add(event);
    if (!event.adapterItemID) return;
    m_itemKeys.insert(duplicateKey(*event.adapterItemID, event.category, event.phase));
    if (event.phase == ExecutionEventPhase::started) m_startedItemIDs.insert(*event.adapterItemID);
}

ExecutionEventAdmission ExecutionEventAccumulator::admit(
    ExecutionEvent event, std::int64_t expectedSequence, const std::function<bool(const ExecutionEvent&)>& isDuplicate,
    const std::function<bool(const ExecutionEvent&)>& hasStartedItem) {
    if (event.adapterItemID && isDuplicate(event)) return {};
    bool flagged = false;
    const auto flag = [&](std::string_view classification) {
        event.phase = ExecutionEventPhase::needsInput;
        event.attributes[std::string(ExecutionEvent::failureClassificationKey)] = std::string(classification);
        flagged = true;
    };
    // With 4 expected, an event numbered 7 is renumbered 4 and flagged. flag also changes the
    // phase to needsInput, so the completion test below no longer matches and the first
    // classification stands.
    if (event.sequence != expectedSequence) {
        event.sequence = expectedSequence;
        flag(ExecutionEvent::sequenceGap);
    }
    if (event.phase == ExecutionEventPhase::completed && event.adapterItemID && !hasStartedItem(event)) {
        flag(ExecutionEvent::completionWithoutStart);
    }
    return {std::move(event), flagged};
}

std::optional<ExecutionEvent> ExecutionEventAccumulator::append(ExecutionEvent event) {
    // A dropped duplicate is not stored and so uses up no number.
    const auto expected = static_cast<std::int64_t>(m_events.size()) + 1;
    auto admission = admit(
        std::move(event), expected,
        [this](const ExecutionEvent& candidate) {
            // The id can be read without a check because admit calls both lookups only for events
            // that have one.
            return m_itemKeys.contains(duplicateKey(*candidate.adapterItemID, candidate.category, candidate.phase));
        },
        [this](const ExecutionEvent& candidate) { return m_startedItemIDs.contains(*candidate.adapterItemID); });
    if (!admission.event) return std::nullopt;
    if (admission.flagged) m_needsAttention = true;
    // Indexed after admission, so the sets see the phase as flagged: a start that arrives out of
    // sequence does not count as a start.
    index(*admission.event);
    m_events.push_back(*admission.event);
    return std::move(admission.event);
}

}  // namespace tolvarine
