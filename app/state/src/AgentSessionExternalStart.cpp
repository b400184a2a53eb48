// Starting a turn of a persistent external agent: the orchestration workspace's three starts, and the one
// start every turn goes through (its checks in order, the record made or reopened and saved, the fixed
// preamble, and the turn handed to the backend of the agent's locked model target).
#include "state/AgentSessionController.hpp"

#include "StoreSaves.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "sessions/ExternalFollowUpQueuePolicy.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

namespace tolvarine {
namespace {

// A start that is refused returns an empty optional with no reason in it, so these texts, written
// to statusMessage, are how the user learns why nothing ran.
constexpr std::string_view storeBlockedMessage =
    "Persistent agent work is blocked until the local state store is available";
constexpr std::string_view promptEmptyMessage = "Task prompt is empty";
constexpr std::string_view folderUnavailableMessage = "External agent project directory is unavailable";
constexpr std::string_view folderTakenMessage =
    "An external agent is already writing in this project directory; use a separate worktree";
constexpr std::string_view alreadyRunningMessage = "External agent session is already running";
constexpr std::string_view beingForgottenMessage = "This Agent is being forgotten; it cannot start another turn";
constexpr std::string_view notExecutableMessage = "The selected Agent model is not executable";
constexpr std::string_view snapshotIncompleteMessage = "The locked Agent model snapshot is incomplete";
constexpr std::string_view deterministicMessage = "Deterministic roles do not create model-backed persistent Agents";
constexpr std::string_view worktreeMissingMessage = "Managed worktree was not found";
constexpr std::string_view worktreeUnusableMessage =
    "Create or inspect a usable worktree before starting its external agent";
constexpr std::string_view notResumableMessage =
    "This external agent session does not have a resumable persistent thread";

}  // namespace

// The whole preamble is built again for every turn, follow-ups included, with the project path and
// role filled in and the user's text placed last and unchanged. The caller passes followUp as true
// exactly when a prompt override was given, so a plain resume carries the workspace's task prompt
// under the "Current task" label.
std::string AgentSessionController::persistentAgentPrompt(AgentRole role, std::string_view projectPath, bool followUp,
                                                          std::string_view source) {
    std::string prompt = "You are the persistent ";
    prompt += enumName(role);
    prompt += " agent for the local project at ";
    prompt += projectPath;
    prompt += ".\n";
    prompt += "Work only inside this project directory. Respect its AGENTS.md and governed documentation.\n";
    prompt += "Do not provision remote resources, push, delete branches, force Git operations, or expose secrets.\n";
    prompt += "If a risky action or user decision is required, stop and report the gate.\n";
    prompt +=
        "A follow-up message is a new instruction only. It does not approve a prior tool, permission, or "
        "elicitation request unless the user states that decision explicitly.\n";
    prompt += "\n";
    // With followUp true and source "Run the tests", the prompt ends in "Explicit user follow-up
    // for this persistent thread:", a line break, then "Run the tests".
    prompt += followUp ? "Explicit user follow-up for this persistent thread" : "Current task";
    prompt += ":\n";
    prompt += source;
    return prompt;
}

// Either of two signs is enough. The task map covers a turn that is reserved while its record
// still says idle, as startCompatibleTurn does while it waits for settings; the record's status
// covers one marked running with no map entry. An unknown ID with no task gives false.
bool AgentSessionController::isExternalSessionRunning(const Uuid& sessionID) const {
    if (externalSessionTasks.contains(sessionID)) return true;
    const auto& sessions = m_hub.state().externalAgentSessions;
    const auto found = std::find_if(sessions.begin(), sessions.end(),
                                    [&](const ExternalAgentSession& session) { return session.id == sessionID; });
    return found != sessions.end() && found->status() == CodexAppServerTranscriptStatus::running;
}

// Uses the same two signs as isExternalSessionRunning. An entry in the task map counts even when
// no record in the list matches it.
bool AgentSessionController::anyExternalSessionRunning() const {
    if (!externalSessionTasks.empty()) return true;
    const auto& sessions = m_hub.state().externalAgentSessions;
    return std::any_of(sessions.begin(), sessions.end(), [](const ExternalAgentSession& session) {
        return session.status() == CodexAppServerTranscriptStatus::running;
    });
}

// Passes no project, worktree, session or prompt override, so a new agent is made and its text
// comes from the workspace's task prompt. The preflight is asked again inside the common start,
// which other callers reach directly.
void AgentSessionController::startAgentInSelectedProject() {
    if (!m_hub.pipeline().requireApprovedCapabilityPreflight()) return;
    const auto& state = m_hub.state();
    startExternalAgentSession(state.selectedProjectPath, state.newAgentRole, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, state.newAgentModelTargetID);
}

// Takes the role from the worktree, not from the new-agent choice in the workspace; only the model
// target comes from there. Passing the worktree's ID is what later makes worktreeGiven true for
// the model lookups.
void AgentSessionController::startAgentInWorktree(const Uuid& worktreeID) {
    if (!m_hub.pipeline().requireApprovedCapabilityPreflight()) return;
    const auto& worktrees = m_hub.state().managedWorktrees;
    const auto found = std::find_if(worktrees.begin(), worktrees.end(),
                                    [&](const ManagedWorktree& worktree) { return worktree.id == worktreeID; });
    if (found == worktrees.end()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(worktreeMissingMessage));
        return;
    }
    // The recorded status alone is not enough: the folder may be gone from disk while the list
    // still calls it ready, so the path is checked as well.
    const bool usable =
        (found->status == ManagedWorktreeStatus::ready || found->status == ManagedWorktreeStatus::changesPresent) &&
        pathExists(found->path);
    if (!usable) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(worktreeUnusableMessage));
        return;
    }
    // The start receives references to these fields and goes on to change the workspace state, so
    // they must belong to a local copy and not to an element of the state's list.
    const auto worktree = *found;
    startExternalAgentSession(worktree.path, worktree.role, std::nullopt, worktree.id, std::nullopt, std::nullopt,
                              m_hub.state().newAgentModelTargetID);
}

// Starts another turn of the same record. No model target is passed because an existing agent
// keeps its own binding, and no override is passed, so the text sent is the current task prompt.
void AgentSessionController::resumeExternalAgentSession(const Uuid& sessionID) {
    const auto* session = externalSession(sessionID);
    // A session whose turn is still starting has no thread to resume yet, and counts as running.
    if (session == nullptr || !session->canResume() || externalSessionTasks.contains(sessionID)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(notResumableMessage));
        return;
    }
    // launchExternalTurn overwrites the held record while references to the path and IDs given
    // here are still in use, hence the copy.
    const auto copy = *session;
    startExternalAgentSession(copy.projectPath, copy.role, copy.projectID, copy.worktreeID, copy.id, std::nullopt,
                              std::nullopt);
}

// For callers that need no later answer. When a new agent's binding is not known at once, this
// returns empty although the agent may still be created afterwards, and the outcome then shows
// only in the state. For a session found in the list the answer is immediate, so empty there means
// that no turn was started.
std::optional<Uuid> AgentSessionController::startExternalAgentSession(const std::string& projectPath, AgentRole role,
                                                                      const std::optional<Uuid>& projectID,
                                                                      const std::optional<Uuid>& worktreeID,
                                                                      const std::optional<Uuid>& existingSessionID,
                                                                      const std::optional<std::string>& promptOverride,
                                                                      const std::optional<std::string>& modelTargetID) {
    bool pending = false;
    return startExternalAgentSessionNow(projectPath, role, projectID, worktreeID, existingSessionID, promptOverride,
                                        modelTargetID, {}, pending);
}

// Reports through started in both cases: from here when the outcome is known at once, or from the
// binding callback when pending was set. The two are exclusive, so one start does not report
// twice. The function must not be empty, because it is called here without a test.
void AgentSessionController::startExternalAgentSession(const std::string& projectPath, AgentRole role,
                                                       const std::optional<Uuid>& projectID,
                                                       const std::optional<Uuid>& worktreeID,
                                                       const std::optional<Uuid>& existingSessionID,
                                                       const std::optional<std::string>& promptOverride,
                                                       const std::optional<std::string>& modelTargetID,
                                                       std::function<void(std::optional<Uuid>)> started) {
    bool pending = false;
    const auto sessionID = startExternalAgentSessionNow(projectPath, role, projectID, worktreeID, existingSessionID,
                                                        promptOverride, modelTargetID, started, pending);
    if (!pending) started(sessionID);
}

// Runs every check before a record is made or changed, then takes one of two paths: reopen the
// given session, or resolve a binding and create a new agent. pending becomes true only when that
// binding is still awaited; later then receives the result, and the returned empty value says
// nothing yet.
std::optional<Uuid> AgentSessionController::startExternalAgentSessionNow(
    const std::string& projectPath, AgentRole role, const std::optional<Uuid>& projectID,
    const std::optional<Uuid>& worktreeID, const std::optional<Uuid>& existingSessionID,
    const std::optional<std::string>& promptOverride, const std::optional<std::string>& modelTargetID,
    std::function<void(std::optional<Uuid>)> later, bool& pending) {
    const auto refuse = [&](std::string_view text) -> std::optional<Uuid> {
        m_hub.set<WorkbenchField::statusMessage>(std::string(text));
        return std::nullopt;
    };
    // Comes first because launchExternalTurn saves the record through the store; without one, a
    // turn would run with nothing kept of it.
    if (m_hub.state().stateStoreErrorMessage || !m_hub.hasStore()) return refuse(storeBlockedMessage);
    if (!m_hub.pipeline().requireApprovedCapabilityPreflight()) return std::nullopt;
    // Only an override goes through the follow-up content policy, and it does so before trimming.
    // The task prompt is just tested for being empty.
    if (promptOverride) {
        if (const auto issue = ExternalFollowUpQueuePolicy::contentValidationIssue(*promptOverride)) {
            return refuse(*issue);
        }
    }
    // An override that trims to nothing is refused; it does not fall back to the task prompt.
    const auto source = trimmed(promptOverride ? *promptOverride : m_hub.state().taskPrompt);
    if (source.empty()) return refuse(promptEmptyMessage);
    // folderWriterConflict compares this value with standardized session paths, so it has to be in
    // the same form or two spellings of one folder would pass as different.
    const auto folder = standardizedPath(projectPath);
    if (!isDirectory(folder)) return refuse(folderUnavailableMessage);
    // The session being resumed is left out here, so if it is itself running the user gets the
    // more exact "already running" refusal further down.
    if (const auto conflict = folderWriterConflict(folder, existingSessionID)) return refuse(*conflict);

    // The prompt is fixed at this point and carried by value. If the binding or the settings
    // arrive later, edits made to the task prompt in the meantime do not reach this turn.
    const ExternalTurnStart start{.folder = folder,
                                  .role = role,
                                  .worktreeGiven = worktreeID.has_value(),
                                  .prompt = persistentAgentPrompt(role, folder, promptOverride.has_value(), source)};
    // An ID that matches no record does not stop the start: control falls through to the creation
    // of a new agent.
    if (existingSessionID) {
        if (const auto* existing = externalSession(*existingSessionID)) {
            if (isExternalSessionRunning(existing->id)) return refuse(alreadyRunningMessage);
            if (m_forgetting.contains(existing->id)) return refuse(beingForgottenMessage);
            // Changes are made on a copy, and the held record is replaced only in
            // launchExternalTurn. The binding comes from the record itself, so modelTargetID has
            // no effect on this path.
            auto reopened = *existing;
            const auto binding = reopened.effectiveModelBinding();
            const auto now = m_hub.now();
            // A runCount of 1 becomes 2, and the marks of the last ending are cleared. If the
            // status stayed completed and this turn then ended before sending anything, the
            // follow-up queue would take its dispatched item as done and drop it, where idle makes
            // it pause.
            reopened.runCount += 1;
            reopened.transcript.status = CodexAppServerTranscriptStatus::idle;
            reopened.transcript.turnID.reset();
            reopened.transcript.completedAt.reset();
            reopened.transcript.errorMessage.reset();
            reopened.updatedAt = now;
            return launchExternalTurn(std::move(reopened), binding, start);
        }
    }

    // A new agent: its binding is resolved once, now, and locked for its whole life.
    auto answered = std::make_shared<std::optional<ResolvedModelBinding>>();
    // The resolver may call back before it returns or long after, so both values live on the heap
    // and are shared with the callback. This flag tells it which case it is in: false means store
    // the answer and let the code below go on, true means finish the start itself. Neither value
    // is locked, so a late callback has to arrive on this same thread.
    auto returned = std::make_shared<bool>(false);
    // Captures its data by value because it may run after the caller's references are gone. The
    // controller itself is held as a plain pointer and must outlive the callback.
    const auto create = [this, start, projectID,
                         worktreeID](const ResolvedModelBinding& binding) -> std::optional<Uuid> {
        // A binding can be refused with its own reason, which is preferred; the general text is
        // used only when it has none.
        if (!binding.isReady() || !binding.target) {
            m_hub.set<WorkbenchField::statusMessage>(binding.reason.value_or(std::string(notExecutableMessage)));
            return std::nullopt;
        }
        const auto now = m_hub.now();
        // The label joins the role name and the last folder name: a project at /work/app gives the
        // role, a middle dot and "app".
        ExternalAgentSession session(Uuid::random(), m_hub.state().taskRun.id, projectID, worktreeID,
                                     std::string(enumName(start.role)) + " \u00b7 " + lastPathComponent(start.folder),
                                     start.role, start.folder, binding, std::nullopt, std::nullopt, 1, now, now,
                                     *m_hub.services().clock);
        // Must come before the launch, which only replaces a record already in the list and adds
        // none. Inserting at the front keeps the newest agent first.
        m_hub.update<WorkbenchField::externalAgentSessions>(
            [&](std::vector<ExternalAgentSession>& sessions) { sessions.insert(sessions.begin(), session); });
        return launchExternalTurn(std::move(session), binding, start);
    };
    m_hub.pipeline().resolvedModelBindingForProject(
        role, folder, worktreeID.has_value(), modelTargetID,
        [this, answered, returned, create, folder, later = std::move(later)](ResolvedModelBinding binding) {
            if (!*returned) {
                *answered = std::move(binding);
                return;
            }
            // Another roster project's binding came from its store on a worker: the folder may have been
            // taken meanwhile.
            std::optional<Uuid> started;
            if (const auto conflict = folderWriterConflict(folder, std::nullopt)) {
                m_hub.set<WorkbenchField::statusMessage>(*conflict);
            } else {
                started = create(binding);
            }
            // Empty when the start came through the overload without a callback; the outcome is
            // then visible only in the state and the status message.
            if (later) later(started);
        });
    *returned = true;
    // No answer yet means the callback will do the creating. Setting pending keeps the caller from
    // reporting this empty result as a refusal.
    if (!*answered) {
        pending = true;
        return std::nullopt;
    }
    return create(**answered);
}

// Only running agents hold a folder; idle ones in the same place do not block. The match is exact:
// an agent running in /work/app blocks /work/app but not /work/app/sub. With no existing session
// ID the comparison differs for every record, so none is left out. folder must already be
// standardized.
std::optional<std::string> AgentSessionController::folderWriterConflict(
    const std::string& folder, const std::optional<Uuid>& existingSessionID) const {
    const auto& sessions = m_hub.state().externalAgentSessions;
    const bool taken = std::any_of(sessions.begin(), sessions.end(), [&](const ExternalAgentSession& session) {
        return session.id != existingSessionID && isExternalSessionRunning(session.id) &&
               standardizedPath(session.projectPath) == folder;
    });
    if (taken) return std::string(folderTakenMessage);
    return std::nullopt;
}

// Stores the record in the state, queues its save and archive entry, and only then picks the
// backend. A refusal below therefore leaves the record in place. The ID comes back when the
// backend's start accepted the turn.
std::optional<Uuid> AgentSessionController::launchExternalTurn(ExternalAgentSession session,
                                                               const ResolvedModelBinding& binding,
                                                               const ExternalTurnStart& start) {
    const auto sessionID = session.id;
    // Matches by ID, so a session that is not in the list is not added by this step.
    m_hub.update<WorkbenchField::externalAgentSessions>([&](std::vector<ExternalAgentSession>& sessions) {
        for (auto& held : sessions) {
            if (held.id == sessionID) held = session;
        }
    });
    saveExternalSession(session);
    upsertExternalSessionArchive(session);

    // A new agent's target was tested before creation, so this concerns reopened records whose own
    // binding has none.
    if (!binding.target) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(snapshotIncompleteMessage));
        return std::nullopt;
    }
    const auto& target = *binding.target;
    // There is no default label, which lets a compiler that checks enum switches point out a
    // backend added later. The deterministic case leaves the switch for the refusal below.
    switch (target.backend) {
        case ModelExecutionBackend::codexAppServer:
            return startPersistentCodex(session, start.prompt, start.folder, target);
        case ModelExecutionBackend::claudeCode:
            return startPersistentClaude(session, start.prompt, start.folder, target);
        case ModelExecutionBackend::openAICompatible:
            return startCompatibleTurn(session, start, target);
        case ModelExecutionBackend::deterministicLocal:
            break;
    }
    m_hub.set<WorkbenchField::statusMessage>(std::string(deterministicMessage));
    return std::nullopt;
}

// The pointer leads into the state's list and holds only until that list changes. Callers that
// start a turn copy the record first; null means the ID is unknown.
const ExternalAgentSession* AgentSessionController::externalSession(const Uuid& sessionID) const {
    const auto& sessions = m_hub.state().externalAgentSessions;
    const auto found = std::find_if(sessions.begin(), sessions.end(),
                                    [&](const ExternalAgentSession& session) { return session.id == sessionID; });
    return found == sessions.end() ? nullptr : &*found;
}

// The job owns its copy of the record, so it does not depend on the caller's reference and writes
// the values as they were at this call.
void AgentSessionController::saveExternalSession(const ExternalAgentSession& session) {
    enqueueStoreSave(m_hub, "saveExternalAgentSession",
                     [session](LocalSQLiteStore& store) { store.saveExternalAgentSession(session); });
}

std::optional<Uuid> AgentSessionController::startCompatibleTurn(const ExternalAgentSession& session,
                                                                const ExternalTurnStart& start,
                                                                const ModelTarget& target) {
    // The selected project's limits come at once; another roster project's are read from its own store on a
    // worker, and meanwhile the agent counts as running (a cancel, switch or forget sees it).
    const auto sessionID = session.id;
    // Marks this attempt. If the wait began as number 7 and the agent's entry now carries 8, the
    // callback for 7 sees the difference and leaves the newer turn alone.
    const auto serial = ++m_externalTurnSerial;
    auto answered = std::make_shared<std::optional<ProjectModelSettings>>();
    auto returned = std::make_shared<bool>(false);
    m_hub.pipeline().projectModelSettingsForExecution(
        start.folder, start.worktreeGiven,
        [this, answered, returned, sessionID, serial, start, target](ProjectModelSettings settings) {
            if (!*returned) {
                *answered = std::move(settings);
                return;
            }
            const auto own = m_externalTurns.find(sessionID);
            if (own == m_externalTurns.end() || own->second.serial != serial) return;
            // Read before the erase, which makes the iterator unusable.
            const bool cancelled = own->second.stop.stop_requested();
            // The placeholder leaves both maps before anything else happens, so it no longer makes
            // the agent count as running, whether the turn is sent or dropped.
            m_externalTurns.erase(own);
            externalSessionTasks.erase(sessionID);
            // Looked up again, not captured, because the record may have been changed or removed
            // during the wait.
            const auto* held = externalSession(sessionID);
            if (!cancelled && held != nullptr &&
                startPersistentCompatibleAPI(*held, start.prompt, start.folder, target, settings)) {
                return;
            }
            // Nothing was sent: the turn ends here, its queued follow-up paused by the agent's state.
            startNextQueuedExternalAgentFollowUpIfEligible(sessionID);
            emit m_hub.externalSessionTaskEnded(sessionID);
        });
    *returned = true;
    if (*answered) return startPersistentCompatibleAPI(session, start.prompt, start.folder, target, **answered);
    // Copies of a stop source share one state, so a stop requested through either map is seen by
    // the callback. The null turn marks a start that has sent nothing, which
    // sendExternalAgentFollowUp looks for. The returned ID reports a start although the settings
    // are still awaited.
    std::stop_source stop;
    externalSessionTasks[sessionID] = stop;
    m_externalTurns[sessionID] = ExternalTurn{serial, nullptr, stop};
    return sessionID;
}

}  // namespace tolvarine
