// The JSON objects the app-server runner writes during a live session, and their wire encoding.
#pragma once

#include "foundation/Json.hpp"
#include "governance/SandboxProfile.hpp"
#include "governance/W3CTraceContext.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

/// Every request carries "trace" only when a trace context is given, and "model" whenever a model is
/// given (an empty one included). Request ids are fixed: 1 initialize, 2 thread/start or
/// thread/resume, 3 turn/start.
struct AppServerLiveMessages {
    AppServerLiveMessages() = delete;

    static Json initializeRequest(const std::optional<W3CTraceContext>& trace);

    /// {"method": "initialized"} and nothing else.
    static Json initializedNotification();

    static Json threadStartRequest(const std::filesystem::path& cwd, std::string_view sandbox, bool ephemeral,
                                   const std::optional<std::string>& model,
                                   const std::optional<W3CTraceContext>& trace);

    /// Like thread/start with a "threadId" and never an "ephemeral".
    static Json threadResumeRequest(std::string_view threadID, const std::filesystem::path& cwd,
                                    std::string_view sandbox, const std::optional<std::string>& model,
                                    const std::optional<W3CTraceContext>& trace);

    /// One text input holding the prompt unchanged; "sandboxPolicy" only when given.
    static Json turnStartRequest(std::string_view threadID, std::string_view prompt, const std::filesystem::path& cwd,
                                 const std::optional<std::string>& model, const std::optional<Json>& sandboxPolicy,
                                 const std::optional<W3CTraceContext>& trace);

    /// "read-only" for a typed profile of mode readOnly; "workspace-write" for every other mode and
    /// for a session without a typed profile.
    static std::string_view sandboxValue(const std::optional<SandboxProfile>& typedProfile);

    /// The turn's sandbox policy: workspace-write with the standardised project root as the one
    /// writable root and the profile's network flag; read-only with full read access for every other mode.
    static Json sandboxPolicyObject(const SandboxProfile& profile, const std::filesystem::path& projectRoot);

    /// Compact JSON with the keys of every object sorted and "/" written as "\/", then exactly one
    /// line feed (a message never holds a raw one). Throws JsonEncodeError for a non-finite number.
    static std::string encodeLine(const Json& message);
};

}  // namespace tolvarine
