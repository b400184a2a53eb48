// Persistent external agents on a real hub, store and runners, with the fake app-server and the fake
// Claude Code playing the agents: the start's checks in their order (the worktree's starts among them) and
// what each refusal leaves of the agents' records, the preamble, a Codex and a Claude
// Code turn to their ends, a second turn resuming the first's thread, the session that counts as running
// from its start (a second start, the one-writer rule, a cancel in its first moment), no start while a forget
// commits, what ends a turn, the inspection of an agent's managed worktree after its turn, and review comments
// sent to an agent as its follow-up.
#include "LiveTurnWorld.hpp"
#include "ProcessWatch.hpp"
#include "StateRecords.hpp"
#include "TemporaryDirectory.hpp"

#include "foundation/Json.hpp"
#include "foundation/Paths.hpp"
#include "models/ModelBindingResolver.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkspaceController.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tolvarine {
namespace {

using test::codexDelta;
using test::codexTurn;
using test::LiveTurnWorld;
using CodexStatus = CodexAppServerTranscriptStatus;

/// A turn of the fake app-server that resumes thread "thread-1" instead of starting it.
Json resumedCodexTurn(const std::vector<Json>& body) {
    auto steps = codexTurn(body);
    // The step is replaced by position: the third step of what codexTurn builds has to be the one
    // that waits for the thread's request. A step added or taken out before it there would make
    // this overwrite the wrong one.
    steps[2] = {{"await", "thread/resume"}};
    return steps;
}

// The tests start turns from their own thread and read the result out of the hub's state once
// events have been processed, so a check placed right after a start sees the agent still running,
// and one placed after awaitAgents() sees how its turn ended.
class PersistentAgentTests : public test::LiveTurnTest {
protected:
    // A reference into the hub's current state, not a snapshot: a test that compares before and
    // after has to copy the list or the record first.
    const std::vector<ExternalAgentSession>& sessions() { return hub().state().externalAgentSessions; }

    /// Waits until no persistent agent has a turn, then lets the store writer catch up.
    bool awaitAgents() {
        // The sign of an ended turn is that its task has left the map. The map is also empty when
        // no turn was started, so callers first assert that the start gave an id; otherwise the
        // wait would succeed at once and prove nothing.
        const bool ended =
            test::processEventsUntil([&] { return agents().externalSessionTasks.empty(); }, std::chrono::seconds(60));
        // Done after a timeout as well, and before the caller reads live.store(), so that the rows
        // fetched there include what the turn's end wrote.
        live.drain();
        return ended;
    }
};

// The whole text is compared, so a changed word in the instructions fails here. The third argument
// picks the heading of the last part: false gives "Current task:", true the heading of a
// follow-up.
TEST_F(PersistentAgentTests, ThePromptIsThePreambleThenTheTaskOrTheFollowUp) {
    EXPECT_EQ(AgentSessionController::persistentAgentPrompt(AgentRole::implementer, "/work/app", false, "Fix it"),
              "You are the persistent implementer agent for the local project at /work/app.\n"
              "Work only inside this project directory. Respect its AGENTS.md and governed documentation.\n"
              "Do not provision remote resources, push, delete branches, force Git operations, or expose secrets.\n"
              "If a risky action or user decision is required, stop and report the gate.\n"
              "A follow-up message is a new instruction only. It does not approve a prior tool, permission, or "
              "elicitation request unless the user states that decision explicitly.\n"
              "\n"
              "Current task:\nFix it");
    EXPECT_TRUE(AgentSessionController::persistentAgentPrompt(AgentRole::reviewer, "/p", true, "Again")
                    .ends_with("\n\nExplicit user follow-up for this persistent thread:\nAgain"));
}

// Each row begins from a fresh start that would be accepted, spoils one thing, asks for a start,
// and then compares the status text, the records in memory and the rows in the store with what was
// there just before.
TEST_F(PersistentAgentTests, RefusalsComeInTheirOrderAndStartNothing) {
    const auto project = live.project;
    /// What a refusal leaves of the agents' records: nothing; the agent it reopened, saved so (its turn never
    /// starts); or a new idle agent, saved.
    enum class Record { unchanged, reopened, added };
    // The first rows fill these fields by position and the later ones by name, and C++ wants named
    // initializers in declaration order too, so moving a field breaks the table either way. New
    // fields belong at the end, with a default.
    struct Case {
        std::string name;
        // Left empty when a row needs no arrangement; the loop tests it before the call, since
        // calling an empty std::function throws.
        std::function<void()> arrange = {};
        std::string projectPath = {};
        std::optional<std::string> followUp = std::nullopt;
        std::string expected = {};
        AgentRole role = AgentRole::implementer;
        // Handed to the start as its last argument, the model asked for explicitly; the row with
        // "custom:no-such-model" is the one that uses it.
        std::optional<std::string> target = std::nullopt;
        /// A start of its own, in place of the start of a new agent (or of `existing`) in `projectPath`.
        std::function<void()> start = {};
        Record record = Record::unchanged;
    };
    // The agent a row's start reopens, when its arrangement made one.
    std::optional<Uuid> existing;
    // Replaces the hub's whole list with this one agent and notes its id in `existing`, so that
    // the row's start goes to that agent instead of making a new one. What it returns is a copy:
    // changing it does not change the hub.
    const auto anAgent = [&](CodexStatus status) {
        auto agent = test::storedSession(hub().state().taskRun.id, project, status);
        existing = agent.id;
        hub().set<WorkbenchField::externalAgentSessions>({agent});
        return agent;
    };
    // Prepares the worktree without creating it, which leaves it merely planned. One role gives
    // one worktree, and at(0) throws if there is none, so a failed preparation does not pass for a
    // refused start.
    const auto plannedWorktree = [&] {
        hub().update<WorkbenchField::taskRun>([](TaskRun& task) { task.roles = {AgentRole::implementer}; });
        hub().workspace().prepareManagedWorktrees();
        return hub().state().managedWorktrees.at(0).id;
    };
    // The lambdas capture by reference and run inside the loop, after live.start(), so hub() and
    // the task's id are those of the row being run and not those from when the table was built.
    const std::vector<Case> cases = {
        {"a blocked store",
         [&] { hub().set<WorkbenchField::stateStoreErrorMessage>(std::string("database is locked")); }, project,
         std::string("go on"), "Persistent agent work is blocked until the local state store is available"},
        {"a blank follow-up", {}, project, std::string(" \n "), "Enter an explicit follow-up."},
        {"a follow-up over the limit",
         {},
         project,
         std::string(4001, 'x'),
         "Follow-ups are limited to 4000 characters."},
        {"the gate before the prompt", [&] { hub().set<WorkbenchField::taskPrompt>("  "); }, project, std::nullopt,
         "Research current task plugins and Skills before execution"},
        {"the gate without a fresh context",
         [&] { hub().update<WorkbenchField::contextPack>([](ContextPack& pack) { pack.manifest.reset(); }); }, project,
         std::nullopt, "A fresh context manifest is required before model execution"},
        {"a missing folder", {}, project + "/missing", std::nullopt, "External agent project directory is unavailable"},
        {.name = "the agent already running",
         .arrange = [&] { anAgent(CodexStatus::running); },
         .projectPath = project,
         .expected = "External agent session is already running"},
        // The binding's own reason is the text.
        {.name = "a model that is not there",
         .projectPath = project,
         .expected = std::string(ModelBindingResolver::selectedModelMissing),
         .target = std::string("custom:no-such-model")},
        {.name = "a locked binding without its target",
         .arrange =
             [&] {
                 auto agent = anAgent(CodexStatus::completed);
                 // Ready, yet with no target: the start trusts a binding already on the record, so
                 // the gap is found after the record was reopened. That is why this row expects
                 // Record::reopened where the missing model leaves the records unchanged.
                 agent.modelBinding = ResolvedModelBinding::make(AgentRole::implementer, ModelBindingSource::automatic,
                                                                 ModelBindingState::ready, std::nullopt);
                 // Put back because `agent` is a copy; the hub still holds the one without a
                 // binding.
                 hub().set<WorkbenchField::externalAgentSessions>({agent});
             },
         .projectPath = project,
         .expected = "The locked Agent model snapshot is incomplete",
         .record = Record::reopened},
        {.name = "a deterministic role",
         .projectPath = project,
         .expected = "Deterministic roles do not create model-backed persistent Agents",
         .role = AgentRole::router,
         .record = Record::added},
        {.name = "a worktree that is not listed",
         .projectPath = project,
         .expected = "Managed worktree was not found",
         .start = [&] { agents().startAgentInWorktree(Uuid::random()); }},
        {.name = "a worktree only planned",
         .projectPath = project,
         .expected = "Create or inspect a usable worktree before starting its external agent",
         .start = [&] { agents().startAgentInWorktree(plannedWorktree()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh start per row, because the arrangements spoil the hub's state: the blocked store
        // of the first row would otherwise refuse every row after it. readyForTurn() then lets a
        // row reach the checks that come after the gate.
        live.start();
        live.readyForTurn();
        // Without this the id of an earlier row's agent would be passed on: the deterministic
        // role, which follows the locked binding, would ask for that agent instead of a new one
        // and add no record.
        existing.reset();
        if (c.arrange) c.arrange();
        // Copied after the arrangement, so the comparison shows what the refusal did and not what
        // the row set up.
        const auto before = sessions();
        // Lets the writes queued so far land before the rows are read; one arriving later would
        // look as if the refusal had written it.
        live.drain();
        const auto storedBefore = live.store()->fetchExternalAgentSessions();
        if (c.start) {
            c.start();
        } else {
            // With `existing` empty this asks for a new agent, otherwise for another turn of that
            // one. A refusal returns no id, and its reason is found in the status message alone.
            EXPECT_FALSE(agents().startExternalAgentSession(c.projectPath, c.role, std::nullopt, std::nullopt, existing,
                                                            c.followUp, c.target));
        }
        EXPECT_EQ(hub().state().statusMessage, c.expected);
        // Holds even for the rows that leave a record: the record is reopened or added before the
        // check that fails, but no turn is entered for it.
        EXPECT_TRUE(agents().externalSessionTasks.empty());
        live.drain();
        const auto stored = live.store()->fetchExternalAgentSessions();
        // As the store keeps it: to the whole second.
        const auto isStored = [&](const ExternalAgentSession& session) {
            // The encoded texts are compared instead of the records, because a time in memory can
            // carry a fraction of a second that the stored row has lost, and == would take that
            // for a difference.
            return std::any_of(stored.begin(), stored.end(), [&](const ExternalAgentSession& row) {
                return json::dump(json::encode(row)) == json::dump(json::encode(session));
            });
        };
        switch (c.record) {
            case Record::unchanged:
                EXPECT_EQ(sessions(), before);
                EXPECT_EQ(stored, storedBefore) << "nothing is written";
                break;
            case Record::reopened:
                // Fatal, because the next checks index the list; it ends the whole test, so the
                // rows after a failing one are not run.
                ASSERT_EQ(sessions().size(), before.size());
                // The run is counted when the record is reopened, not when a turn begins, so the
                // count goes up although this turn was refused; the status likewise goes from
                // completed to idle.
                EXPECT_EQ(sessions()[0].runCount, before[0].runCount + 1);
                EXPECT_EQ(sessions()[0].status(), CodexStatus::idle);
                EXPECT_TRUE(isStored(sessions()[0]));
                break;
            case Record::added:
                ASSERT_EQ(sessions().size(), before.size() + 1);
                EXPECT_EQ(sessions()[0].role, c.role);
                EXPECT_EQ(sessions()[0].status(), CodexStatus::idle);
                // The refused first run is counted already, so a new record starts at 1 and not at
                // 0.
                EXPECT_EQ(sessions()[0].runCount, 1);
                EXPECT_TRUE(isStored(sessions()[0]));
                break;
        }
    }
    // Checked once for the whole table: the fake agents log to this path when they run, so a
    // missing file speaks for the rows together.
    EXPECT_FALSE(std::filesystem::exists(live.world.agentLogPath())) << "no agent program was started";
}

TEST_F(PersistentAgentTests, ACodexAgentRunsItsTurnAndItsSecondTurnResumesTheThread) {
    live.useCodexScript(codexTurn({codexDelta("first answer")}));
    const auto sessionID = agents().startExternalAgentSession(live.project, AgentRole::implementer, std::nullopt,
                                                              std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(sessionID);
    ASSERT_EQ(sessions().size(), 1u);
    // The role, a middle dot and the folder's last component: an implementer in /work/app is named
    // "implementer · app".
    const auto name = "implementer \u00b7 " + lastPathComponent(live.project);
    EXPECT_EQ(sessions()[0].name, name);
    EXPECT_EQ(hub().state().statusMessage, "Starting persistent external agent " + name + "...");
    // Running from its start: a second start in the same folder, or of the same agent, starts nothing.
    EXPECT_TRUE(agents().isExternalSessionRunning(*sessionID));
    // The reviewer would be a new agent with another role, so what refuses it is the folder: one
    // running agent there keeps out a second, whatever the roles.
    EXPECT_FALSE(agents().startExternalAgentSession(live.project, AgentRole::reviewer, std::nullopt, std::nullopt,
                                                    std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(hub().state().statusMessage,
              "An external agent is already writing in this project directory; use a separate worktree");
    // No events were processed since the start, so the thread's id has not reached the record yet.
    // That is why the refusal speaks of a missing thread and not of a running turn; a wait placed
    // above this would change the text.
    agents().resumeExternalAgentSession(*sessionID);
    EXPECT_EQ(hub().state().statusMessage, "This external agent session does not have a resumable persistent thread");
    hub().selectProject(live.project);
    EXPECT_EQ(sessions().size(), 1u) << "a switch is refused while an agent runs";

    ASSERT_TRUE(awaitAgents());
    ASSERT_EQ(sessions().size(), 1u);
    // A copy, since the second turn changes the record in place and the locked binding is compared
    // with this one at the end.
    const auto first = sessions()[0];
    EXPECT_EQ(first.status(), CodexStatus::completed);
    EXPECT_EQ(first.persistentThreadID(), "thread-1");
    EXPECT_EQ(hub().state().statusMessage, "External agent " + name + " completed");
    // The runner is let go along with the turn's task; one left in the map would outlive the turn
    // it was made for.
    EXPECT_TRUE(agents().externalSessionRunners.empty());
    ASSERT_EQ(hub().state().externalAgentSessionArchive.size(), 1u);
    EXPECT_EQ(hub().state().externalAgentSessionArchive[0].transcript, first.transcript);
    const auto stored = live.store()->fetchExternalAgentSessions();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status(), CodexStatus::completed);

    // The next turn reopens the record and resumes the thread.
    live.useCodexScript(resumedCodexTurn({codexDelta("second answer")}));
    // The script has to be swapped before this call: the first one waits for a thread to be
    // started, while a resumed agent sends thread/resume.
    agents().resumeExternalAgentSession(*sessionID);
    EXPECT_EQ(hub().state().statusMessage, "Resuming persistent external agent " + name + "...");
    // Already 2 before the turn has ended, as reopening the record counts the run.
    EXPECT_EQ(sessions()[0].runCount, 2);
    ASSERT_TRUE(awaitAgents());
    EXPECT_EQ(sessions()[0].status(), CodexStatus::completed);
    EXPECT_EQ(sessions()[0].modelBinding, first.modelBinding) << "the binding stays locked";
    std::ifstream record(live.codexRecord());
    const std::string sent((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
    // The backslash belongs to the text searched for: the record holds the method with its slash
    // escaped, and a plain "thread/resume" would not be found.
    EXPECT_NE(sent.find(R"("thread\/resume")"), std::string::npos) << sent;
}

TEST_F(PersistentAgentTests, EachWayATurnEndsLeavesItsTranscriptAndText) {
    // An empty `error` means that the transcript's message is not checked, not that there must be
    // none.
    struct Case {
        std::string name;
        Json script;
        CodexStatus status;
        std::string error;
    };
    const std::vector<Case> cases = {
        // The runner itself says that the agent ended before its turn did.
        {"exited before its end", codexTurn({{{"exit", 0}}}, nullptr), CodexStatus::failed,
         "Codex app-server exited before the turn completed."},
        {"failed", codexTurn({}, Json{{"status", "failed"}, {"error", {{"message", "model refused"}}}}),
         CodexStatus::failed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        live.useCodexScript(c.script);
        // A new start for each row, so that sessions().front() is this row's agent and its status
        // text is not one left by the row before.
        live.start();
        live.readyForTurn();
        const auto sessionID = agents().startExternalAgentSession(
            live.project, AgentRole::implementer, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(sessionID);
        ASSERT_TRUE(awaitAgents());
        const auto& session = sessions().front();
        EXPECT_EQ(session.status(), c.status);
        if (!c.error.empty()) {
            EXPECT_EQ(session.transcript.errorMessage, c.error);
        }
        // Both failures give the same status text; the reason, where there is one to check, stands
        // in the transcript.
        EXPECT_EQ(hub().state().statusMessage, "External agent " + session.name + " needs attention");
    }
}

TEST_F(PersistentAgentTests, AClaudeCodeAgentRunsWithItsRolesPermissionModeAndKeepsItsSession) {
    // The binding is read when the agent is started, so the role has to be bound first; without
    // this the implementer would run on Codex, as in the tests above.
    live.bindImplementerToClaudeCode();
    const auto sessionID = agents().startExternalAgentSession(live.project, AgentRole::implementer, std::nullopt,
                                                              std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(sessionID);
    EXPECT_TRUE(hub().state().statusMessage.starts_with("Starting persistent Claude Agent "));
    ASSERT_TRUE(awaitAgents());
    const auto& session = sessions().front();
    EXPECT_EQ(session.status(), CodexStatus::completed);
    EXPECT_EQ(hub().state().statusMessage, "External agent turn completed");
    ASSERT_TRUE(session.runtimeSessionID);
    // Claude Code's session id takes the place of Codex's thread id, so the transcript and the
    // record have to name the same one.
    EXPECT_EQ(session.transcript.threadID, session.runtimeSessionID);
    std::ifstream log(live.world.agentLogPath());
    const std::string calls((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The fake logs how it was called, and "acceptEdits" is the permission mode that the
    // implementer's role gives.
    EXPECT_NE(calls.find("acceptEdits"), std::string::npos) << calls;
}

// An agent's transcript names the program the agent runs, and shows each message of a turn as an entry of its
// own: a Claude Code agent that writes, runs a tool, writes, runs a second tool (whose activity is noted once)
// and writes again, and a Codex agent whose messages are told apart by their items.
TEST_F(PersistentAgentTests, AnAgentsTranscriptNamesItsProgramAndShowsEachMessageApart) {
    const auto session = "11111111-2222-4333-8444-555555555555";
    const auto streamed = [&](const Json& event) {
        return json::dump(Json{{"type", "stream_event"}, {"event", event}, {"session_id", session}});
    };
    // One message as two lines, the start of a text block and its whole text as a single delta.
    // Every message reuses index 0, so the index cannot tell one message from the next.
    const auto text = [&](const std::string& piece) {
        return streamed({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}}}}) + "\n" +
               streamed({{"type", "content_block_delta"},
                         {"index", 0},
                         {"delta", {{"type", "text_delta"}, {"text", piece}}}});
    };
    const auto tool =
        streamed({{"type", "content_block_start"},
                  {"index", 1},
                  {"content_block", {{"type", "tool_use"}, {"name", "Bash"}, {"input", Json::object()}}}});
    // One event a line, from the session's init to its result. The result repeats "All done.",
    // which was already streamed, and the entries expected below hold it once: the closing result
    // must not add a message of its own.
    const auto fixture = live.world.directory.write(
        "two-tools.jsonl",
        json::dump(Json{{"type", "system"}, {"subtype", "init"}, {"cwd", "/recorded"}, {"session_id", session}}) +
            "\n" + text("running the slow check first.") + "\n" + tool + "\n" + text("The check finished.") + "\n" +
            tool + "\n" + text("All done.") + "\n" +
            json::dump(Json{{"type", "result"},
                            {"subtype", "success"},
                            {"is_error", false},
                            {"result", "All done."},
                            {"session_id", session}}) +
            "\n");
    const auto entriesOf = [](const ExternalAgentSession& agent, CodexAppServerTranscriptEntryKind kind) {
        std::vector<std::string> texts;
        for (const auto& entry : agent.transcript.entries) {
            if (entry.kind == kind) texts.push_back(entry.text);
        }
        return texts;
    };
    using EntryKind = CodexAppServerTranscriptEntryKind;

    // Looked up by id, because the list holds two agents by the end of the test and nothing here
    // fixes their order. A missing one is reported and answered with an empty record, so that
    // end() is never dereferenced.
    const auto agent = [&](const Uuid& id) {
        const auto found = std::find_if(sessions().begin(), sessions().end(),
                                        [&](const ExternalAgentSession& held) { return held.id == id; });
        EXPECT_NE(found, sessions().end());
        return found == sessions().end() ? ExternalAgentSession() : *found;
    };

    // Three pieces but two messages: "running the slow " and "check first." share the item msg-1
    // and join into one entry, while msg-2 begins another.
    live.useCodexScript(codexTurn({codexDelta("running the slow ", "msg-1"), codexDelta("check first.", "msg-1"),
                                   codexDelta("The check finished.", "msg-2")}));
    const auto codexID = agents().startExternalAgentSession(live.project, AgentRole::implementer, std::nullopt,
                                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(codexID);
    // The Codex turn has to be over before the second agent starts, as both work in the same
    // folder and it admits one writer.
    ASSERT_TRUE(awaitAgents());
    const auto codex = agent(*codexID);
    EXPECT_EQ(entriesOf(codex, EntryKind::assistant),
              (std::vector<std::string>{"running the slow check first.", "The check finished."}));
    const auto codexLines = entriesOf(codex, EntryKind::system);
    EXPECT_NE(std::find(codexLines.begin(), codexLines.end(), "Codex thread started or resumed."), codexLines.end())
        << testing::PrintToString(codexLines);

    live.bindImplementerToClaudeCode();
    live.useClaude(fixture.string());
    const auto claudeID = agents().startExternalAgentSession(live.project, AgentRole::implementer, std::nullopt,
                                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(claudeID);
    ASSERT_TRUE(awaitAgents());
    const auto claude = agent(*claudeID);
    EXPECT_EQ(claude.status(), CodexStatus::completed);
    EXPECT_EQ(entriesOf(claude, EntryKind::assistant),
              (std::vector<std::string>{"running the slow check first.", "The check finished.", "All done."}));
    const auto claudeLines = entriesOf(claude, EntryKind::system);
    EXPECT_NE(std::find(claudeLines.begin(), claudeLines.end(), "Claude Code session started or resumed."),
              claudeLines.end())
        << testing::PrintToString(claudeLines);
    // Both programs fill the same transcript type, so a text written for Codex could slip into any
    // kind of entry; all of them are searched, not just the system lines.
    for (const auto& entry : claude.transcript.entries) {
        EXPECT_EQ(entry.text.find("Codex"), std::string::npos) << entry.text;
    }
}

TEST_F(PersistentAgentTests, AnAgentsManagedWorktreeIsInspectedAfterItsTurnAndSaved) {
    live.bindImplementerToClaudeCode();
    // A single role, so that a single worktree is prepared and index 0 is the implementer's.
    hub().update<WorkbenchField::taskRun>([](TaskRun& task) { task.roles = {AgentRole::implementer}; });
    auto& workspace = hub().workspace();
    workspace.prepareManagedWorktrees();
    ASSERT_EQ(hub().state().managedWorktrees.size(), 1u);
    const auto worktreeID = hub().state().managedWorktrees[0].id;
    workspace.createManagedWorktree(worktreeID);
    live.drain();
    const auto created = hub().state().managedWorktrees.at(0);
    // Asserted before anything is written into the path; the worktree's own message tells why it
    // could not be made.
    ASSERT_EQ(created.status, ManagedWorktreeStatus::ready) << created.message;
    // What the agent leaves in its worktree.
    std::ofstream(std::filesystem::path(created.path) / "upload.txt") << "split\n";

    agents().startAgentInWorktree(worktreeID);
    ASSERT_EQ(sessions().size(), 1u) << hub().state().statusMessage;
    EXPECT_EQ(sessions()[0].worktreeID, worktreeID);
    ASSERT_TRUE(awaitAgents());
    EXPECT_EQ(sessions()[0].status(), CodexStatus::completed);
    const auto inspected = hub().state().managedWorktrees.at(0);
    // The worktree was ready before the turn, and the test never asks for an inspection: the file
    // put there shows up as changesPresent because the end of the agent's turn has the worktree
    // inspected.
    EXPECT_EQ(inspected.status, ManagedWorktreeStatus::changesPresent);
    const auto stored = live.store()->fetchManagedWorktrees();
    ASSERT_EQ(stored.size(), 1u);
    // Compared as encoded text for the same reason as the agents' rows: the stored times are cut
    // to the second.
    EXPECT_EQ(json::dump(json::encode(stored[0])), json::dump(json::encode(inspected)));
}

TEST_F(PersistentAgentTests, OpenReviewCommentsGoToTheChosenAgentAsOneFollowUpTurnAndStayOpen) {
    auto& workspace = hub().workspace();
    std::ofstream(std::filesystem::path(live.project) / "README.md") << "# live\n\nMore words.\n";
    DiffReviewReport report;
    report.id = Uuid::random();
    report.taskID = hub().state().taskRun.id;
    report.changedFiles = {"README.md"};
    hub().set<WorkbenchField::diffReviewReport>(report);
    workspace.selectDiffReviewFile("README.md");
    // The file's patch is loaded in the background after the selection, so the test waits for it
    // before adding comments to that file.
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub().state().isDiffPatchLoading; }));
    const auto comment = [&](const std::string& message) {
        hub().set<WorkbenchField::diffCommentLine>("");
        hub().set<WorkbenchField::diffCommentSide>(DiffReviewCommentSide::general);
        hub().set<WorkbenchField::diffCommentMessage>(message);
        workspace.addDiffReviewComment();
    };
    // There is neither an agent nor a comment at this point, and the answer is about the agent:
    // that check comes first. The same call further down, with an agent chosen, reaches the check
    // for comments.
    workspace.sendOpenDiffReviewComments();
    EXPECT_EQ(hub().state().statusMessage, "Choose a resumable persistent agent before sending review feedback");

    live.useCodexScript(codexTurn({codexDelta("first answer")}));
    const auto sessionID = agents().startExternalAgentSession(live.project, AgentRole::implementer, std::nullopt,
                                                              std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(sessionID);
    ASSERT_TRUE(awaitAgents());
    workspace.ensureDiffFeedbackSessionSelection();
    EXPECT_EQ(hub().state().diffFeedbackSessionID, sessionID);
    workspace.sendOpenDiffReviewComments();
    EXPECT_EQ(hub().state().statusMessage, "No open review comments are ready to send");
    comment("Say what the README is for");
    comment("Keep the first line short");
    ASSERT_EQ(hub().state().diffReviewComments.size(), 2u);

    // A start the gate refuses marks nothing.
    const auto prompt = hub().state().taskPrompt;
    // A blank prompt trips the gate, so the send gets as far as the start and is refused there.
    // The comments may be marked as sent only after the start is accepted, or they would count as
    // delivered to an agent that never saw them.
    hub().set<WorkbenchField::taskPrompt>(" ");
    workspace.sendOpenDiffReviewComments();
    EXPECT_EQ(hub().state().statusMessage, "Research current task plugins and Skills before execution");
    for (const auto& held : hub().state().diffReviewComments) EXPECT_FALSE(held.dispatchCount.has_value());
    // Put back, or the send that is meant to succeed would meet the same gate.
    hub().set<WorkbenchField::taskPrompt>(prompt);

    live.useCodexScript(resumedCodexTurn({codexDelta("rewrote the README")}));
    workspace.sendOpenDiffReviewComments();
    const auto name = sessions().front().name;
    EXPECT_EQ(hub().state().statusMessage, "Sent 2 explicit review comment(s) to " + name + "; comments remain open");
    EXPECT_TRUE(agents().isExternalSessionRunning(*sessionID));
    ASSERT_TRUE(awaitAgents());
    EXPECT_EQ(sessions().front().status(), CodexStatus::completed);
    // The agent was given both comments as its follow-up.
    const auto record = test::readFile(live.codexRecord());
    EXPECT_NE(record.find("Say what the README is for"), std::string::npos);
    EXPECT_NE(record.find("Keep the first line short"), std::string::npos);
    const auto stored = live.store()->fetchDiffReviewComments();
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& held : hub().state().diffReviewComments) {
        EXPECT_EQ(held.state, DiffReviewCommentState::open);
        // Exactly 1, although sending was tried four times: the three refused tries were not
        // counted.
        EXPECT_EQ(held.dispatchCount, 1);
        EXPECT_EQ(held.lastDispatchedSessionID, sessionID);
        EXPECT_NE(std::find(stored.begin(), stored.end(), held), stored.end());
    }
}

TEST_F(PersistentAgentTests, ACancelInTheFirstMomentEndsTheAgentItStarted) {
    // A length of sleep that serves as a name: process id 123456 gives 3'123'456, so the process
    // can be found by its command line and is unlikely to be taken for another test run's. The
    // values stay between 3'100'000 and 3'199'999, apart from tests that use another base.
    const auto seconds = std::to_string(3'100'000 + ::getpid() % 100'000);
    // The script starts a process of its own and then sleeps for ten minutes without ending a
    // turn, so within the test's waits it is the cancel that ends the agent.
    live.useCodexScript(Json::array({{{"grandchild", std::stoi(seconds)}}, {{"sleep", 600}}}));
    const auto sessionID = agents().startExternalAgentSession(live.project, AgentRole::implementer, std::nullopt,
                                                              std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(sessionID);
    // Waits for the agent's child to be really there; otherwise the later check that none is left
    // could pass because none had been started.
    ASSERT_TRUE(test::processEventsUntil([&] { return test::processesRunning({"sleep", seconds}).size() == 1; }));
    agents().forgetExternalAgentSession(*sessionID);
    EXPECT_EQ(hub().state().statusMessage, "A running Agent cannot be forgotten");
    // The cancel only asks: the status says "Cancelling", and the record turns cancelled once the
    // turn has wound up.
    agents().cancelExternalAgentSession(*sessionID);
    EXPECT_TRUE(hub().state().statusMessage.starts_with("Cancelling external agent "));
    ASSERT_TRUE(awaitAgents());
    EXPECT_EQ(sessions().front().status(), CodexStatus::cancelled);
    // Polled, as the end of the turn and the disappearance of the last process need not fall
    // together.
    EXPECT_TRUE(test::processEventsUntil([&] {
        return test::processesRunning({"sleep", seconds}).empty();
    })) << "nothing the agent started is left";

    // Forgotten once it ended: gone from memory and the store. While the store commits the forget, no turn
    // of the agent starts (its saved row would come back after the commit) and a second forget is refused.
    agents().forgetExternalAgentSession(*sessionID);
    // From here to the wait for an empty list no events may be processed: the commit could then
    // finish, and the two refusals below would have no forget in progress to meet.
    EXPECT_TRUE(agents().isExternalSessionBeingForgotten(*sessionID));
    // The agent has ended and the follow-up is a valid one, so the forget in progress is what
    // refuses this start.
    EXPECT_FALSE(agents().startExternalAgentSession(live.project, AgentRole::implementer, std::nullopt, std::nullopt,
                                                    *sessionID, std::string("one more thing"), std::nullopt));
    EXPECT_EQ(hub().state().statusMessage, "This Agent is being forgotten; it cannot start another turn");
    EXPECT_TRUE(agents().externalSessionTasks.empty());
    agents().forgetExternalAgentSession(*sessionID);
    EXPECT_EQ(hub().state().statusMessage, "This Agent is already being forgotten");
    // The record leaves memory when the commit's result is handled, which takes processed events;
    // the final status text is set by then as well.
    ASSERT_TRUE(test::processEventsUntil([&] { return sessions().empty(); }));
    live.drain();
    EXPECT_EQ(hub().state().statusMessage,
              "Agent and its encrypted compatible-API history were forgotten; project files were not changed");
    EXPECT_TRUE(hub().state().externalAgentSessionArchive.empty());
    EXPECT_TRUE(live.store()->fetchExternalAgentSessions().empty());
    // The mark is lifted once the forget is done, so it does not linger for an id that no longer
    // exists.
    EXPECT_FALSE(agents().isExternalSessionBeingForgotten(*sessionID));
}

}  // namespace
}  // namespace tolvarine
