// Persistent agents for the orchestration workspace's tests and pictures: sessions made by hand in each state
// a card shows (running with a queue, completed and resumable, waiting for input, never started), with their
// transcripts, and the archive the session history searches.
#pragma once

#include "HubWorld.hpp"

#include "codex/CodexAppServerTranscript.hpp"
#include "models/ResolvedModelBinding.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "sessions/SupervisorQueueItem.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <string>
#include <vector>

namespace tolvarine::test {

/// A session of `role` in `folder` with `status`, a thread when `thread` is not empty, and `entries` texts of
/// alternating kinds (assistant, command).
inline ExternalAgentSession agentSession(const std::string& name, AgentRole role, const std::string& folder,
                                         CodexAppServerTranscriptStatus status, const std::string& thread,
                                         const std::vector<std::string>& entries) {
    ExternalAgentSession session;
    session.id = Uuid::random();
    session.taskID = Uuid::random();
    session.name = name;
    session.role = role;
    session.projectPath = folder;
    session.createdAt = hubTestTime;
    session.updatedAt = hubTestTime;
    session.transcript.id = Uuid::random();
    session.transcript.status = status;
    if (!thread.empty()) session.transcript.threadID = thread;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        session.transcript.entries.push_back(
            {Uuid::random(),
             index % 2 == 0 ? CodexAppServerTranscriptEntryKind::assistant : CodexAppServerTranscriptEntryKind::command,
             entries[index], hubTestTime});
    }
    return session;
}

inline SupervisorQueueItem queuedFollowUp(const ExternalAgentSession& session, const std::string& text,
                                          SupervisorQueueItemState state = SupervisorQueueItemState::queued) {
    return SupervisorQueueItem(Uuid::random(), session.id, text, state, std::nullopt, hubTestTime, hubTestTime);
}

/// Three agents as a working session leaves them: one running with two queued follow-ups and a draft, one
/// completed that can be continued, one waiting for input; the archive holds all three.
inline std::vector<ExternalAgentSession> fillAgentContent(WorkbenchViewModel& hub) {
    const std::string folder = hub.state().selectedProjectPath;
    using Status = CodexAppServerTranscriptStatus;
    auto running = agentSession(
        "implementer \u00b7 upload-service", AgentRole::implementer, folder, Status::running, "thread-7f3a9c",
        {"Reading src/upload/retry.ts and the tests that cover the retry delay.", "rg -n retryDelay src tests",
         "The retry delay doubles after each failed chunk; the progress bar reads the chunk count, so it never "
         "goes backwards. Writing the test for a chunk that fails three times in a row now.",
         "npm test -- retry"});
    running.runCount = 2;
    auto completed = agentSession("reviewer \u00b7 upload-service", AgentRole::reviewer, folder + "/../reviewer-tree",
                                  Status::completed, "thread-a41e07",
                                  {"Reviewed the retry change: the backoff is capped and every path is tested."});
    auto waiting = agentSession("planner \u00b7 upload-service", AgentRole::planner, folder, Status::needsInput,
                                "thread-c0ffee", {"The plan needs a decision on the maximum retry count."});
    waiting.transcript.pendingRequestMethod = "item/tool/requestUserInput";
    waiting.modelBinding = ResolvedModelBinding::legacyCodex(AgentRole::planner);
    waiting.modelBinding->state = ModelBindingState::needsInput;
    std::vector<ExternalAgentSession> sessions{running, completed, waiting};
    for (auto& session : sessions) session.taskID = hub.state().taskRun.id;
    hub.set<WorkbenchField::externalAgentSessions>(sessions);
    hub.set<WorkbenchField::externalAgentSessionArchive>(sessions);
    hub.update<WorkbenchField::queuedExternalAgentFollowUps>([&](WorkbenchFollowUpQueues& queues) {
        queues[running.id] = {queuedFollowUp(sessions[0], "Also cover a chunk that times out."),
                              queuedFollowUp(sessions[0], "Then update docs/uploads.md with the new retry delay.")};
    });
    hub.update<WorkbenchField::externalAgentReplyDrafts>(
        [&](WorkbenchTextByID& drafts) { drafts[sessions[1].id] = "Please also check the docs."; });
    return sessions;
}

}  // namespace tolvarine::test
