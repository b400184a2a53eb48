// One thing that happened in an agent session, as every runtime reports it to the transcript and the hub.
#pragma once

#include "codex/CodexAppServerEventKind.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "governance/CostObservation.hpp"
#include "governance/TokenUsage.hpp"
#include "governance/ToolCallRecord.hpp"

#include <optional>
#include <string>

namespace tolvarine {

/// A plain value: it stores what it is given. Redaction and cutting are the producers' business.
struct CodexAppServerEvent {
    CodexAppServerEventKind kind = CodexAppServerEventKind::processStarted;
    /// Message or delta text; may be empty. Command output never travels here.
    std::string text;
    /// The thread id, turn id, item id or request method the kind refers to.
    std::optional<std::string> identifier;
    std::optional<TokenUsage> tokenUsage;
    std::optional<CostObservation> cost;
    std::optional<ToolCallRecord> toolCall;
    /// The agent's type word of the item the event comes from.
    std::optional<std::string> itemType;
    /// True when made from an item's completion notification.
    bool authoritative = false;
    Date createdAt;

    friend bool operator==(const CodexAppServerEvent&, const CodexAppServerEvent&) = default;
};

/// Absent optionals are left out.
void to_json(Json& out, const CodexAppServerEvent& event);
/// Requires "kind", "text", "authoritative" and "createdAt"; the rest may be missing.
void from_json(const Json& in, CodexAppServerEvent& event);

}  // namespace tolvarine
