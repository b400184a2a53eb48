// The in-memory event log of one run, with the admission rules every run log applies: duplicates are
// dropped, an unexpected sequence is renumbered and flagged, a completion without a start is flagged.
#pragma once

#include "governance/ExecutionEvent.hpp"
#include "governance/ExecutionRunTally.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tolvarine {

/// The outcome of the admission rules for one event.
struct ExecutionEventAdmission {
    /// The event as admitted (possibly rewritten); nothing when it was a duplicate and is dropped.
    std::optional<ExecutionEvent> event;
    /// The event was renumbered or flagged: the log needs attention.
    bool flagged = false;

    friend bool operator==(const ExecutionEventAdmission&, const ExecutionEventAdmission&) = default;
};

class ExecutionEventAccumulator {
public:
    ExecutionEventAccumulator() = default;
    /// The events (normally the stored events of one run) sorted by sequence, equal sequences in the
    /// given order; none is dropped or renumbered. `needsAttention` starts false.
    explicit ExecutionEventAccumulator(std::vector<ExecutionEvent> events);

    /// The run's events in sequence order.
    const std::vector<ExecutionEvent>& events() const { return m_events; }
    /// Set once an appended event was renumbered or flagged; never cleared.
    bool needsAttention() const { return m_needsAttention; }
    /// What reconciliation needs of the events, kept up to date by every append.
    const ExecutionRunTally& tally() const { return m_tally; }

    /// Admits one event: returns it as admitted, or nothing for a dropped duplicate. Amortised
    /// constant time: the run is never rescanned.
    std::optional<ExecutionEvent> append(ExecutionEvent event);

    /// The admission rules, for any log of a run's earlier events (this accumulator, the state store):
    /// 1. an event with an item id for which `isDuplicate(event)` holds is dropped;
    /// 2. an event whose sequence is not `expectedSequence` is renumbered to it, set to `needsInput`
    ///    and flagged "sequence-gap";
    /// 3. a (still) `completed` event with an item id for which `hasStartedItem(event)` does not hold is
    ///    set to `needsInput` and flagged "completion-without-start".
    /// `isDuplicate` is asked only for events with an item id, `hasStartedItem` only in step 3.
    static ExecutionEventAdmission admit(ExecutionEvent event, std::int64_t expectedSequence,
                                         const std::function<bool(const ExecutionEvent&)>& isDuplicate,
                                         const std::function<bool(const ExecutionEvent&)>& hasStartedItem);

private:
    void index(const ExecutionEvent& event);
    static std::string duplicateKey(const std::string& adapterItemID, ExecutionEventCategory category,
                                    ExecutionEventPhase phase);

    std::vector<ExecutionEvent> m_events;
    bool m_needsAttention = false;
    ExecutionRunTally m_tally;
    std::unordered_set<std::string> m_itemKeys;        // item id, category and phase of every event
    std::unordered_set<std::string> m_startedItemIDs;  // item ids with a `started` event of any category
};

}  // namespace tolvarine
