// The persistent external agent session: construction, derived values, transitions and the stored form.
#include "sessions/ExternalAgentSession.hpp"

#include "codex/CodexAppServerEventKind.hpp"

#include <utility>

namespace tolvarine {

// Keeps an agent session's identity, settings and transcript together, and carries them through
// events, cancellation, relaunch and the stored JSON form. Progress is recorded in the transcript,
// while the session sets its own update time beside it. Without a transcript to take over,
// construction starts a new one for the task, using the clock. A decoded session may lack a model
// binding, which the relaunch step fills in.
ExternalAgentSession::ExternalAgentSession(Uuid identifier, Uuid task, std::optional<Uuid> project,
                                           std::optional<Uuid> worktree, std::string displayName, AgentRole agentRole,
                                           std::string folder, std::optional<ResolvedModelBinding> binding,
                                           std::optional<std::string> runtimeSession,
                                           std::optional<CodexAppServerTranscript> sessionTranscript, std::int64_t runs,
                                           Date created, Date updated, const Clock& clock)
    : id(identifier),
      taskID(task),
      projectID(project),
      worktreeID(worktree),
      name(std::move(displayName)),
      role(agentRole),
      projectPath(std::move(folder)),
      modelBinding(std::move(binding)),
      runtimeSessionID(std::move(runtimeSession)),
      transcript(sessionTranscript ? std::move(*sessionTranscript) : CodexAppServerTranscript::newSession(task, clock)),
      runCount(runs),
      createdAt(created),
      updatedAt(updated) {}

// The session's own runtime id wins over the thread id in the transcript: with "a" here and "b"
// there, the result is "a". Only presence is tested, not content.
std::optional<std::string> ExternalAgentSession::persistentThreadID() const {
    if (runtimeSessionID) return runtimeSessionID;
    return transcript.threadID;
}

// The fallback is worked out from the role at each call and not stored; restoreAfterRelaunch is
// what makes it permanent.
ResolvedModelBinding ExternalAgentSession::effectiveModelBinding() const {
    return modelBinding ? *modelBinding : ResolvedModelBinding::legacyCodex(role);
}

bool ExternalAgentSession::canResume() const {
    return persistentThreadID().has_value() && status() != CodexAppServerTranscriptStatus::running;
}

// The update time is the event's own, not the current time, so it follows the last event applied
// even if that event is older.
void ExternalAgentSession::apply(const CodexAppServerEvent& event) {
    transcript.apply(event);
    updatedAt = event.createdAt;
}

void ExternalAgentSession::markCancelled(const Clock& clock) {
    transcript.markCancelled(clock.now());
    updatedAt = clock.now();
}

// The interruption enters the transcript as a failed event built here, through the same transcript
// call that apply uses, so it needs no separate transition.
void ExternalAgentSession::markInterrupted(const Clock& clock) {
    CodexAppServerEvent event;
    event.kind = CodexAppServerEventKind::failed;
    event.text = std::string(interruptedMessage);
    event.authoritative = false;
    event.createdAt = clock.now();
    transcript.apply(event);
    updatedAt = clock.now();
}

// Returns true when the binding was filled in or the session was interrupted, so the caller can
// tell whether the session differs from before.
bool ExternalAgentSession::restoreAfterRelaunch(const Clock& clock) {
    bool changed = false;
    if (!modelBinding) {
        modelBinding = effectiveModelBinding();
        changed = true;
    }
    // Idle sessions are interrupted as well as running ones. A completed session that already has
    // a binding passes both tests untouched and gives false.
    if (status() == CodexAppServerTranscriptStatus::idle || status() == CodexAppServerTranscriptStatus::running) {
        markInterrupted(clock);
        changed = true;
    }
    return changed;
}

// Only the transcript is reduced, and only in the copy; this session keeps its full one.
ExternalAgentSession ExternalAgentSession::structuralPersistenceCopy() const {
    ExternalAgentSession copy = *this;
    copy.transcript = transcript.structuralPersistenceCopy();
    return copy;
}

void to_json(Json& out, const ExternalAgentSession& session) {
    // Starting from a new object drops whatever the caller's value held before.
    out = Json::object();
    out["id"] = session.id;
    out["taskID"] = session.taskID;
    json::setOptional(out, "projectID", session.projectID);
    json::setOptional(out, "worktreeID", session.worktreeID);
    out["name"] = session.name;
    out["role"] = session.role;
    out["projectPath"] = session.projectPath;
    json::setOptional(out, "modelBinding", session.modelBinding);
    json::setOptional(out, "runtimeSessionID", session.runtimeSessionID);
    out["transcript"] = json::encode(session.transcript);
    out["runCount"] = session.runCount;
    out["createdAt"] = session.createdAt;
    out["updatedAt"] = session.updatedAt;
}

// Fields are overwritten one after another, so an exception partway leaves the earlier ones
// already replaced. The key names must stay the same as those to_json writes.
void from_json(const Json& in, ExternalAgentSession& session) {
    session.id = json::required<Uuid>(in, "id");
    session.taskID = json::required<Uuid>(in, "taskID");
    session.projectID = json::optional<Uuid>(in, "projectID");
    session.worktreeID = json::optional<Uuid>(in, "worktreeID");
    session.name = json::required<std::string>(in, "name");
    session.role = json::required<AgentRole>(in, "role");
    session.projectPath = json::required<std::string>(in, "projectPath");
    session.modelBinding = json::optional<ResolvedModelBinding>(in, "modelBinding");
    session.runtimeSessionID = json::optional<std::string>(in, "runtimeSessionID");
    session.transcript = json::required<CodexAppServerTranscript>(in, "transcript");
    session.runCount = json::required<std::int64_t>(in, "runCount");
    session.createdAt = json::required<Date>(in, "createdAt");
    session.updatedAt = json::required<Date>(in, "updatedAt");
}

}  // namespace tolvarine
