// One persistent external agent (Codex, Claude Code or a compatible endpoint) kept alive for a project
// across runs and relaunches, with the bounded transcript of its progress.
#pragma once

#include "codex/CodexAppServerEvent.hpp"
#include "codex/CodexAppServerTranscript.hpp"
#include "codex/CodexAppServerTranscriptStatus.hpp"
#include "foundation/AgentRole.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "models/ResolvedModelBinding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

/// A plain value whose fields its holder may change in place. It owns no process: the hub folds the
/// agent's events into it and saves it; the store keeps only its `structuralPersistenceCopy`.
struct ExternalAgentSession {
    /// The error text of a session whose agent ended before this launch of the application.
    static constexpr std::string_view interruptedMessage =
        "The external agent process ended before this app launch. Resume the persistent Codex thread explicitly.";

    /// Also the key of its stored row and of its encrypted conversation history.
    Uuid id;
    Uuid taskID;
    /// The cross-project roster entry the session was started for.
    std::optional<Uuid> projectID;
    /// The managed worktree the agent works in; absent when it works in the project folder.
    std::optional<Uuid> worktreeID;
    std::string name;
    AgentRole role = AgentRole::chief;
    /// The folder the agent works in (the project or the worktree).
    std::string projectPath;
    /// Locked when the session started; absent in records made before bindings existed.
    std::optional<ResolvedModelBinding> modelBinding;
    /// The agent program's own session id, when known.
    std::optional<std::string> runtimeSessionID;
    CodexAppServerTranscript transcript;
    /// Runs started in the session: 1 at creation.
    std::int64_t runCount = 1;
    Date createdAt;
    /// The time of the last applied event, cancellation, interruption or new run.
    Date updatedAt;

    ExternalAgentSession() = default;
    /// Stores every value as given (nothing trimmed, redacted or checked). Without a transcript the
    /// session gets a new idle one of its own task, started at `clock`'s current time (not `createdAt`).
    ExternalAgentSession(Uuid id, Uuid taskID, std::optional<Uuid> projectID, std::optional<Uuid> worktreeID,
                         std::string name, AgentRole role, std::string projectPath,
                         std::optional<ResolvedModelBinding> modelBinding, std::optional<std::string> runtimeSessionID,
                         std::optional<CodexAppServerTranscript> transcript, std::int64_t runCount, Date createdAt,
                         Date updatedAt, const Clock& clock);

    /// The transcript's status.
    CodexAppServerTranscriptStatus status() const { return transcript.status; }
    /// The runtime session id, else the transcript's thread id: the identity the agent's thread is
    /// continued under. An empty id counts as present.
    std::optional<std::string> persistentThreadID() const;
    /// The locked binding, else the legacy Codex binding of the session's role.
    ResolvedModelBinding effectiveModelBinding() const;
    /// A thread identity exists and the session is not running.
    bool canResume() const;

    /// Folds one event into the transcript; `updatedAt` becomes the event's own time, even an earlier one.
    void apply(const CodexAppServerEvent& event);
    /// The transcript is cancelled at the clock's time, then `updatedAt` is read from the clock again.
    void markCancelled(const Clock& clock);
    /// Records that the agent's process ended before this launch: a failed event with
    /// `interruptedMessage`, whatever the status now is (the caller chooses the sessions).
    void markInterrupted(const Clock& clock);

    /// What the application does to every stored session when it starts: a session without a binding gets
    /// `effectiveModelBinding`, and one still idle or running is marked interrupted, so that no restored
    /// session claims to be running. True when anything changed, and the session should be saved again.
    bool restoreAfterRelaunch(const Clock& clock);

    /// The form that may be written to disk: the transcript's entries dropped and its error message
    /// replaced by its fingerprint; every other field unchanged.
    ExternalAgentSession structuralPersistenceCopy() const;

    friend bool operator==(const ExternalAgentSession&, const ExternalAgentSession&) = default;
};

/// The keys are the field names; the four optional fields are left out when absent.
void to_json(Json& out, const ExternalAgentSession& session);
/// Every key but "projectID", "worktreeID", "modelBinding" and "runtimeSessionID" is required (missing or
/// null optional keys read as absent). A "runCount" that is not a whole number inside the 64-bit range
/// (a fraction, 1e19, a non-finite value) is refused, never converted.
void from_json(const Json& in, ExternalAgentSession& session);

}  // namespace tolvarine
