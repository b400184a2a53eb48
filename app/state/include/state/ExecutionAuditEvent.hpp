// What an operation says of one event it records on the current execution run: the audit-event append
// adds the identity, the run and attempt, the sequence number and the time.
#pragma once

#include "governance/ExecutionEventCategory.hpp"
#include "governance/ExecutionEventPhase.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tolvarine {

struct ExecutionAuditEvent {
    ExecutionEventCategory category = ExecutionEventCategory::context;
    ExecutionEventPhase phase = ExecutionEventPhase::observed;
    /// Cut to 160 characters by the event record.
    std::string name{};
    std::string fingerprint{};
    /// The agent's own id of the item the event is about; an event with one is logged once per item,
    /// category and phase.
    std::optional<std::string> adapterItemID{};
    std::optional<std::int64_t> durationMilliseconds{};
    std::optional<std::int64_t> byteCount{};
    /// Only the event record's allowed keys are kept.
    std::map<std::string, std::string> attributes{};

    friend bool operator==(const ExecutionAuditEvent&, const ExecutionAuditEvent&) = default;
};

}  // namespace tolvarine
