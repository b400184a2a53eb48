// Turns the app-server's item notifications into tool and context-compaction events. Tool arguments
// and results are reduced to fingerprints and byte counts; nothing raw is kept.
#pragma once

#include "codex/CodexAppServerEvent.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "governance/ExecutionEnvelope.hpp"
#include "governance/ToolLifecycleState.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

struct CodexAppServerItemParser {
    CodexAppServerItemParser() = delete;

    /// One "item/started" or "item/completed" notification into a `toolStarted` / `toolCompleted`
    /// event with a fresh tool-call record, or a `contextCompacted` event. Nothing for any other
    /// method, for params without an object "item" with string "type" and "id", and for item types
    /// that are not tool calls. The envelope is carried for the caller's sake; the result does not
    /// depend on it. Never fails.
    static std::optional<CodexAppServerEvent> parse(std::string_view method, const Json& params,
                                                    const ExecutionEnvelope& envelope, Date createdAt);

private:
    struct DescriptorName {
        std::string namespaceName;
        std::string name;
    };

    /// Every character that is not a Unicode letter or number, "_" or "-" becomes "_"; then the first
    /// 80 characters.
    static std::string boundedIdentifier(std::string_view text);
    static std::optional<DescriptorName> descriptor(std::string_view itemType, const Json& item);
    /// The bytes that stand for a value in fingerprints and sizes.
    static std::string canonicalData(const Json* value);
    static ToolLifecycleState lifecycleState(std::string_view itemType, const std::optional<std::string>& status,
                                             bool completed);
    /// Integers, other numbers truncated, booleans as 1 / 0; nothing for text and for numbers beyond
    /// the 64-bit range.
    static std::optional<std::int64_t> integer(const Json* value);
    /// Names only the JSON kind of the error, never its text.
    static std::string failureClassification(const Json& item);
};

}  // namespace tolvarine
