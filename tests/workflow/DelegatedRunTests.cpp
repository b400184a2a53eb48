// Delegated runs through the Codex and Claude Code command lines of the agent runtimes, against the fake
// programs: the degraded-context gate, the sandbox a Codex task is given, the refusals before launch, and
// that no prompt reaches the evidence or the stored report.
#include "workflow/LocalWorkflowEngine.hpp"

#include "EngineTestSupport.hpp"
#include "ScratchGitRepository.hpp"
#include "TemporaryDirectory.hpp"

#include "context/PromptAssembler.hpp"
#include "foundation/Json.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "store/LocalSQLiteStore.hpp"
#include "workflow/PromptMask.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace tolvarine;
using tolvarine::test::EngineSetup;
using tolvarine::test::ScratchGitRepository;
namespace fs = std::filesystem;

namespace {

// The first line is also the title delegatedTask gives its tasks. The marker in the second line
// occurs nowhere else in the test data, so finding it in a report or in the database means that
// prompt text got through. The leak checks below spell the marker out and must change with it.
const std::string delegatedPrompt = "Add a retry to the upload client\nKeep the marker walrus-lantern-violet in mind.";
// Passed to the engine as the policy of the run and copied by exactApproval into the approval, so
// the two agree unless a case alters the approval's hash.
const std::string policy = std::string(64, 'a');
// The first residual risk of a launched run that did not end well. A time-out adds a second risk
// after it rather than replacing it.
const std::string codexFailed = "Delegated Codex command failed.";
const std::string claudeFailed = "Delegated Claude Code command failed.";

// Leaves the project path to the caller, because the gate test points the task at a different
// repository from the one the run is asked for. The harness test expects this very title in its
// script's output.
TaskRun delegatedTask(TaskType type, const fs::path& project) {
    TaskRun task;
    task.id = Uuid::random();
    task.title = "Add a retry to the upload client";
    task.projectPath = project.string();
    task.taskType = type;
    return task;
}

// Both fingerprints are filled in whatever the status, even for a failed retrieval, because
// exactApproval dereferences them. The pack carries the task's id and starts without evidence; a
// test that needs some adds it.
ContextPack packWith(const TaskRun& task, RAGRetrievalStatus status) {
    ContextPack pack;
    pack.id = Uuid::random();
    pack.taskID = task.id;
    pack.retrievalStatus = status;
    pack.queryPlanSummary = RAGQueryPlanSummary{std::string(64, 'q'), 3, 0, 0, 0, 0, 0, false};
    pack.indexFingerprint = std::string(64, 'i');
    return pack;
}

// An approval that agrees with the task, the pack and the policy in every field the gate test
// later varies. The pack must have its query plan summary and its index fingerprint set, since
// both optionals are dereferenced here without a check.
DegradedContextApproval exactApproval(const TaskRun& task, const ContextPack& pack) {
    return DegradedContextApproval{task.id,
                                   pack.queryPlanSummary->promptFingerprint,
                                   *pack.indexFingerprint,
                                   policy,
                                   "legacy",
                                   currentDate(),
                                   Uuid::random()};
}

// What the program was given as its prompt: the assembled prompt of the task and pack.
std::string assembledPrompt(const TaskRun* task, const ContextPack* pack) {
    // Works only for runs that were given delegatedPrompt, and needs the same task and pack
    // pointers as the run: the result is compared in full with the argument the program received.
    return PromptAssembler().assemble(delegatedPrompt, task, pack).assembledPrompt;
}

// The "exec" calls the fake program logged (a prompt's own lines are logged too; none starts so).
std::size_t codexExecCalls(const EngineSetup& setup) {
    // No log means the fake program was never started, which the refused cases rely on to count as
    // zero calls.
    if (!pathExists(setup.codexLog())) return 0;
    // The added line feed lets a call on the very first line match the same pattern as later ones:
    // a log that starts with "exec --cd /p" becomes "\nexec --cd /p" and is found at position 0.
    const auto log = "\n" + test::readFile(setup.codexLog());
    std::size_t calls = 0;
    // Each search resumes one character past the last match; from the match itself it would find
    // the same call again and never end.
    for (auto at = log.find("\nexec --cd "); at != std::string::npos; at = log.find("\nexec --cd ", at + 1)) ++calls;
    return calls;
}

// Everything a report shows or stores.
std::string shownText(const VerificationReport& report) {
    // Goes through the report's JSON form, so a leak is found in whichever encoded field it sits
    // and the tests need not name the fields one by one.
    return json::dump(Json(report));
}

}  // namespace

// Runs each case through both Codex and Claude Code with the same task, pack and approval, so the
// two must come to the same decision. A refused case must leave no trace in the runner at all, and
// its report must say why nothing was started.
TEST(DelegatedRuns, TheDegradedContextGateDecidesBeforeAnythingStarts) {
    const ScratchGitRepository project;
    // The task belongs to this repository while the run is asked for in the other one. The
    // different version numbers then show which folder a report read: 2.0.0 is the run's folder,
    // 9.9.9 the task's own project.
    const ScratchGitRepository elsewhere;
    project.write("docs/project-metadata.json", R"({"currentVersion":"2.0.0"})");
    elsewhere.write("docs/project-metadata.json", R"({"currentVersion":"9.9.9"})");
    struct Case {
        const char* name;
        TaskType type;
        RAGRetrievalStatus status;
        // Apart from none and exact, each value names the one field in which the approval differs
        // from a matching one.
        enum { none, exact, otherTask, otherPolicy, otherIndex } approval;
        bool withTaskAndPack;
        bool runs;
    };
    // Without an approval, an incomplete retrieval stops a release but not a question. An exact
    // approval lifts the stop for an incomplete retrieval, but not for a failed one, not even for
    // a question.
    const Case cases[] = {
        {"question on an incomplete retrieval", TaskType::question, RAGRetrievalStatus::incomplete, Case::none, true,
         true},
        {"release on an incomplete retrieval", TaskType::release, RAGRetrievalStatus::incomplete, Case::none, true,
         false},
        {"implementation with the exact approval", TaskType::implementation, RAGRetrievalStatus::incomplete,
         Case::exact, true, true},
        {"a failed retrieval, whatever the approval", TaskType::question, RAGRetrievalStatus::failed, Case::exact, true,
         false},
        {"an approval for another task", TaskType::implementation, RAGRetrievalStatus::incomplete, Case::otherTask,
         true, false},
        {"an approval under another policy", TaskType::release, RAGRetrievalStatus::incomplete, Case::otherPolicy, true,
         false},
        {"an approval for another index", TaskType::implementation, RAGRetrievalStatus::incomplete, Case::otherIndex,
         true, false},
        {"a complete retrieval", TaskType::implementation, RAGRetrievalStatus::complete, Case::none, true, true},
        {"no task or pack to judge", TaskType::implementation, RAGRetrievalStatus::failed, Case::none, false, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto task = delegatedTask(testCase.type, elsewhere.path());
        const auto pack = packWith(task, testCase.status);
        std::optional<DegradedContextApproval> approval;
        // Every approval starts as an exact match and the lines below spoil at most one field, so
        // a refusal can only come from that field.
        if (testCase.approval != Case::none) approval = exactApproval(task, pack);
        if (testCase.approval == Case::otherTask) approval->taskID = Uuid::random();
        if (testCase.approval == Case::otherPolicy) approval->policyHash = std::string(64, 'b');
        if (testCase.approval == Case::otherIndex) approval->indexFingerprint = std::string(64, 'j');
        EngineSetup setup;
        setup.codex({});
        const auto engine = setup.engine();
        // Task and pack are withheld together. The last case has a failed retrieval and still
        // runs, because the engine is handed null and has no status to judge.
        const auto* givenTask = testCase.withTaskAndPack ? &task : nullptr;
        const auto* givenPack = testCase.withTaskAndPack ? &pack : nullptr;

        const auto codex = engine.runDelegatedCodex(delegatedPrompt, task.id, project.path(), givenPack, givenTask,
                                                    policy, std::nullopt, approval);
        const auto claude =
            engine.runDelegatedClaudeCode(delegatedPrompt, task.id, project.path(), givenPack, givenTask,
                                          ClaudeCodePermissionMode::manual, policy, approval);
        // Two independent counts: the fake Codex program's own log, and the runner's calls for
        // both programs. A case that runs gives 1 and 2, a refused one 0 and 0. No exit code is
        // checked in this test, only whether a launch was tried.
        EXPECT_EQ(codexExecCalls(setup), testCase.runs ? 1u : 0u);
        EXPECT_EQ(setup.runner->calls().size(), testCase.runs ? 2u : 0u);
        for (const auto* report : {&codex, &claude}) {
            EXPECT_EQ(report->taskID, task.id);
            // A run that was let through takes its version from the folder it ran in, 2.0.0,
            // although the task names the other project.
            if (testCase.runs) {
                EXPECT_EQ(report->commands.size(), 1u);
                EXPECT_EQ(report->versionStatus, "2.0.0");
                continue;
            }
            // A refusal records no command at all, unlike a run that passes the gate but cannot be
            // launched, which records one with exit code 127.
            EXPECT_TRUE(report->commands.empty());
            EXPECT_EQ(report->skippedChecks, std::vector<std::string>{"Model invocation was not started."});
            EXPECT_EQ(report->docsStatus, "not run");
            // Read from the task's own project, not the folder the run was asked for.
            EXPECT_EQ(report->versionStatus, "9.9.9");
            EXPECT_EQ(report->gitStatus, "unchanged");
            EXPECT_EQ(report->remoteStatus, "not contacted");
            EXPECT_EQ(report->residualRisks,
                      std::vector<std::string>{
                          "RAG retrieval is incomplete or failed; an exact degraded-context approval is required."});
        }
    }
}

// Checks the sandbox twice for each task type: in the arguments handed to the runner, and by its
// effect, the file the fake program leaves in the project only when it may write.
TEST(DelegatedRuns, ACodexTaskThatWritesGetsTheSandboxThatLetsItWrite) {
    struct Case {
        TaskType type;
        std::string sandbox;
        bool written;
    };
    const Case cases[] = {
        {TaskType::implementation, "workspace-write", true},
        {TaskType::release, "workspace-write", true},
        {TaskType::question, "read-only", false},
        {TaskType::review, "read-only", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.sandbox);
        // A new repository for each case, or the file written for an implementation task would
        // still be there when the question and review cases check that nothing was written.
        const ScratchGitRepository project;
        EngineSetup setup;
        setup.codex({});
        const auto task = delegatedTask(testCase.type, project.path());

        const auto report = setup.engine().runDelegatedCodex(delegatedPrompt, task.id, project.path(), nullptr, &task,
                                                             policy, "gpt-test", std::nullopt);

        const auto calls = setup.runner->calls();
        ASSERT_EQ(calls.size(), 1u);
        const auto prompt = assembledPrompt(&task, nullptr);
        EXPECT_EQ(calls[0].executable, setup.codexPath);
        // The prompt comes after "--", so that one starting with a dash is not taken for an
        // option. The extra parentheses keep the preprocessor from splitting the braced list at
        // its commas into several macro arguments.
        EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"exec", "--cd", project.string(), "--model", "gpt-test",
                                                                "--sandbox", testCase.sandbox, "--", prompt}));
        // Codex is told its folder through --cd, so the runner gets no working directory. Claude
        // Code has no such argument on its command line and gets the folder from the runner
        // instead.
        EXPECT_FALSE(calls[0].workingDirectory.has_value());
        EXPECT_EQ(calls[0].options.timeoutSeconds, 300);
        EXPECT_EQ(calls[0].options.outputLimit, 60'000);
        EXPECT_EQ(pathExists(project.path() / "codex-was-here.txt"), testCase.written);
        EXPECT_EQ(report.residualRisks, std::vector<std::string>{});
        EXPECT_EQ(report.commands[0].exitCode, 0);
    }

    // Without a task, the prompt's own type decides.
    const ScratchGitRepository project;
    EngineSetup setup;
    setup.codex({});
    setup.engine().runDelegatedCodex("Fix the upload retry", Uuid::random(), project.path(), nullptr, nullptr, policy,
                                     std::nullopt, std::nullopt);
    ASSERT_EQ(setup.runner->calls().size(), 1u);
    // Joined with spaces so that one search covers the option and its value as neighbours. The
    // whole list is not compared, since the assembled prompt here is not the one assembledPrompt
    // would build.
    EXPECT_TRUE(contains(join(setup.runner->calls()[0].arguments, " "), "--sandbox workspace-write"));
}

// Follows three texts that must not be shown: the user's prompt, an excerpt the context pack adds
// to it, and a secret the program prints. The program must still receive the assembled prompt
// unmasked, so the masking has to happen on the way into the evidence.
TEST(DelegatedRuns, TheCodexPromptNeverReachesTheEvidenceThoughTheProgramGetsIt) {
    const ScratchGitRepository project;
    project.write("docs/project-metadata.json", R"({"currentVersion":"3.1.0"})");
    EngineSetup setup;
    // The program echoes the prompt on standard error, and here in its last message too, beside a secret.
    setup.codex({{"FAKE_CODEX_MESSAGE", "Done with: PROMPT; used sk-test-0123456789abcdefghijklmn"}});
    const auto task = delegatedTask(TaskType::implementation, project.path());
    auto pack = packWith(task, RAGRetrievalStatus::complete);
    // This excerpt becomes part of the assembled prompt but not of delegatedPrompt, so masking
    // only what the user typed would let it through. The check that the prompt contains it keeps
    // the later search for it from passing for nothing.
    ContextEvidence item;
    item.id = Uuid::random();
    item.title = "Upload client";
    item.excerpt = "def upload(): pass";
    item.source = CapabilitySource{"retrieval", std::nullopt, std::nullopt, currentDate(), TrustTier::currentFileFact};
    item.tokenEstimate = 4;
    pack.evidence.push_back(item);

    const auto report = setup.engine().runDelegatedCodex(delegatedPrompt, task.id, project.path(), &pack, &task, policy,
                                                         std::nullopt, std::nullopt);

    const auto prompt = assembledPrompt(&task, &pack);
    ASSERT_TRUE(contains(prompt, "def upload(): pass"));
    // The program was given the whole assembled prompt.
    ASSERT_EQ(setup.runner->calls().size(), 1u);
    EXPECT_EQ(setup.runner->calls()[0].arguments.back(), prompt);

    ASSERT_EQ(report.commands.size(), 1u);
    const auto& evidence = report.commands[0];
    EXPECT_EQ(evidence.command,
              setup.codexPath + " exec --cd " + project.string() + " --sandbox workspace-write -- [prompt redacted]");
    EXPECT_EQ(evidence.exitCode, 0);
    EXPECT_TRUE(contains(evidence.summary, "Done with: [prompt redacted]; used [REDACTED]")) << evidence.summary;
    // The echo on standard error is masked as well, as one whole: the assembled prompt spans
    // several lines and leaves a single marker behind.
    EXPECT_TRUE(contains(evidence.summary, "user\n[prompt redacted]")) << evidence.summary;
    EXPECT_EQ(report.skippedChecks, std::vector<std::string>{"Run local verification after Codex changes complete."});
    EXPECT_EQ(report.docsStatus, "not checked after Codex run");
    EXPECT_EQ(report.versionStatus, "3.1.0");
    EXPECT_EQ(report.gitStatus, "refresh required");
    EXPECT_EQ(report.remoteStatus, "not provisioned; approval-gated");
    EXPECT_TRUE(report.residualRisks.empty());

    // Nor the stored report.
    const auto database = setup.database();
    {
        // The store lives only inside this block, so it is destroyed before the database files are
        // read below.
        LocalSQLiteStore store(database);
        store.saveVerificationReport(report);
    }
    // In write-ahead mode SQLite may hold recent rows in the -wal file and not yet in the main
    // one, so both are searched when that file exists.
    const auto stored =
        test::readFile(database) + (pathExists(database + "-wal") ? test::readFile(database + "-wal") : "");
    for (const auto& text : {shownText(report), stored}) {
        // One piece from each source: the typed prompt, the pack's evidence and the start of the
        // secret. The start is enough to catch a secret that was cut short instead of redacted.
        EXPECT_FALSE(contains(text, "walrus-lantern-violet"));
        EXPECT_FALSE(contains(text, "def upload(): pass"));
        EXPECT_FALSE(contains(text, "sk-test-0123456789"));
    }
}

TEST(DelegatedRuns, CodexIsRefusedBeforeLaunchWhereItCouldNotRunTheTask) {
    const test::TemporaryDirectory notARepository;
    const ScratchGitRepository project;
    const auto file = project.write("README.md", "# Project\n");
    struct Case {
        const char* name;
        fs::path folder;
        std::string prompt;
        std::string summary;
    };
    // The raw prompt alone is already as long as the limit, and assembling it must not bring it
    // back under. It is tried apart from the table because its message contains a size that has to
    // be worked out.
    const std::string huge(ProcessRunning::maximumArgumentBytes, 'p');
    // The first case holds only while the temporary directory lies outside every git repository;
    // with one above it, the folder would count as being inside.
    const Case cases[] = {
        {"a folder outside any git repository", notARepository.path(), delegatedPrompt,
         "Codex runs only inside a git repository, and " + notARepository.string() + " is not inside one."},
        {"a file, not a folder", file, delegatedPrompt, "Codex working directory is unavailable."},
        {"a missing folder", project.path() / "missing", delegatedPrompt, "Codex working directory is unavailable."},
    };
    // A failed ASSERT returns from this lambda only, not from the test, and it needs a function
    // returning void. It guards the indexing of the first command just below.
    const auto check = [](const VerificationReport& report, const std::string& summary) {
        ASSERT_EQ(report.commands.size(), 1u);
        EXPECT_EQ(report.commands[0].command, "codex exec [prompt redacted]");
        EXPECT_EQ(report.commands[0].exitCode, 127);
        EXPECT_EQ(report.commands[0].summary, summary);
        EXPECT_EQ(report.skippedChecks, std::vector<std::string>{"Codex did not start."});
        EXPECT_EQ(report.residualRisks, std::vector<std::string>{"Delegated Codex command could not be constructed."});
        EXPECT_EQ(report.gitStatus, "refresh required");
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EngineSetup setup;
        setup.codex({});
        check(setup.engine().runDelegatedCodex(testCase.prompt, Uuid::random(), testCase.folder, nullptr, nullptr,
                                               policy, std::nullopt, std::nullopt),
              testCase.summary);
        EXPECT_TRUE(setup.runner->calls().empty());
    }

    // A prompt longer than one command-line argument may be: the program could not even be started.
    EngineSetup setup;
    setup.codex({});
    const auto report = setup.engine().runDelegatedCodex(huge, Uuid::random(), project.path(), nullptr, nullptr, policy,
                                                         std::nullopt, std::nullopt);
    // The message counts the bytes of the assembled prompt, not of the text the user typed, so the
    // expected size comes from the assembler and not from huge.
    const auto size = PromptAssembler().assemble(huge, nullptr, nullptr).assembledPrompt.size();
    check(report, "The prompt is too long to pass to Codex as one command-line argument (" + std::to_string(size) +
                      " bytes; Linux allows at most 131071).");
    EXPECT_TRUE(setup.runner->calls().empty());
}

// Every block has its own setup, so one behaviour of the fake program cannot carry over into the
// next. All of these runs get past the checks before launch, and what differs is how the process
// ends.
TEST(DelegatedRuns, ACodexRunThatFailsTimesOutOrFloodsIsRecordedAsItEnded) {
    const ScratchGitRepository project;
    {
        EngineSetup setup;
        setup.codex({{"FAKE_CODEX_BEHAVIOUR", "exec-fail"}});
        const auto report = setup.engine().runDelegatedCodex(delegatedPrompt, Uuid::random(), project.path(), nullptr,
                                                             nullptr, policy, std::nullopt, std::nullopt);
        EXPECT_EQ(report.commands[0].exitCode, 3);
        EXPECT_TRUE(report.commands[0].summary.ends_with("ERROR: stream disconnected before completion"));
        EXPECT_EQ(report.residualRisks, std::vector<std::string>{codexFailed});
    }
    {
        EngineSetup setup;
        setup.codex({{"FAKE_CODEX_BEHAVIOUR", "exec-hang"}});
        // One second in place of the 300 the other runs are given, so the hanging program is ended
        // soon.
        setup.timeouts.delegatedRun = 1;
        const auto report = setup.engine().runDelegatedCodex(delegatedPrompt, Uuid::random(), project.path(), nullptr,
                                                             nullptr, policy, std::nullopt, std::nullopt);
        // An absent exit code satisfies this too, as an optional without a value differs from 0.
        // That matters because a timed-out process that exits 0 has its code dropped.
        EXPECT_NE(report.commands[0].exitCode, 0);
        // The blank line before the marker is expected: the kept stream is not trimmed, so its own
        // final line feed is followed by the one that introduces "[timed out]". The runner's kill
        // markers are removed first because they vary from run to run.
        EXPECT_TRUE(
            test::withoutKillMarkers(report.commands[0].summary).ends_with("user\n[prompt redacted]\n\n[timed out]"))
            << report.commands[0].summary;
        EXPECT_EQ(report.residualRisks, (std::vector<std::string>{codexFailed, "Delegated Codex command timed out."}));
    }
    {
        // The prompt comes first on standard output, then far more than the cap keeps.
        EngineSetup setup;
        setup.codex({{"FAKE_CODEX_BEHAVIOUR", "exec-flood"}});
        const auto report = setup.engine().runDelegatedCodex(delegatedPrompt, Uuid::random(), project.path(), nullptr,
                                                             nullptr, policy, std::nullopt, std::nullopt);
        const auto& summary = report.commands[0].summary;
        EXPECT_TRUE(summary.starts_with("[prompt redacted]\nflooding line")) << summary.substr(0, 80);
        EXPECT_TRUE(summary.ends_with("\n[excerpt truncated]"));
        // 1,200 characters are kept and the marker adds 20: a line feed and the 19 characters of
        // "[excerpt truncated]".
        EXPECT_EQ(graphemeCount(summary), 1'220u);
        EXPECT_EQ(report.commands[0].exitCode, 0);
    }
    {
        EngineSetup setup;
        // The folder and the prompt are fine here, so the command line is built and the launch
        // itself fails. The exit code is 127 as in the refusals above, but the report shows the
        // full command, the "failed" risk and the usual follow-up check.
        setup.codexPath = (setup.data.path() / "no-codex-here").string();
        const auto report = setup.engine().runDelegatedCodex(delegatedPrompt, Uuid::random(), project.path(), nullptr,
                                                             nullptr, policy, std::nullopt, std::nullopt);
        EXPECT_EQ(report.commands[0].exitCode, 127);
        EXPECT_TRUE(report.commands[0].command.ends_with(" -- [prompt redacted]"));
        EXPECT_FALSE(report.commands[0].summary.empty());
        EXPECT_EQ(report.residualRisks, std::vector<std::string>{codexFailed});
        EXPECT_EQ(report.skippedChecks,
                  std::vector<std::string>{"Run local verification after Codex changes complete."});
    }
}

TEST(DelegatedRuns, ClaudeCodeGetsTheRuntimesCommandLineAndItsEchoesAreMasked) {
    const ScratchGitRepository project;
    EngineSetup setup;
    // delegatedPrompt contains a line feed, which a JSON reply writes as a backslash and an n. A
    // search for the plain prompt would miss that echo, so this run covers the escaped form.
    setup.claude({{"FAKE_CLAUDE_RESULT", "Echo: PROMPT / key sk-test-0123456789abcdefghijklmn"}});
    const auto task = delegatedTask(TaskType::implementation, project.path());

    const auto report =
        setup.engine().runDelegatedClaudeCode(delegatedPrompt, task.id, project.path(), nullptr, &task,
                                              ClaudeCodePermissionMode::manual, policy, std::nullopt, "claude-sonnet");

    // The program was given the trimmed prompt after "--", "default" for manual, the alias of the model
    // and a new session in lower case, in the project folder.
    const auto record = json::parse(test::readFile(setup.claudeRecord()));
    const auto arguments = record.at("argv").get<std::vector<std::string>>();
    // Guards the fixed index below: the session id is the ninth argument, at index 8, right after
    // "--session-id", with "--" and the prompt following it.
    ASSERT_EQ(arguments.size(), 11u);
    // The id is new for each run, so it is taken from what the program received and put back into
    // the expected lists. Its form is checked separately: lower case and a valid UUID.
    const auto session = arguments[8];
    EXPECT_EQ(session, lowercased(session));
    EXPECT_TRUE(Uuid::parse(session).has_value());
    const auto prompt = trimmed(assembledPrompt(&task, nullptr));
    EXPECT_EQ(arguments, (std::vector<std::string>{"--print", "--output-format", "json", "--permission-mode", "default",
                                                   "--model", "sonnet", "--session-id", session, "--", prompt}));
    // This is the folder the process itself reported, while the runner's record further down shows
    // only what was asked for.
    EXPECT_EQ(record.at("cwd").get<std::string>(), project.string());
    const auto calls = setup.runner->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].workingDirectory, project.string());
    EXPECT_EQ(calls[0].options.timeoutSeconds, 300);
    EXPECT_EQ(calls[0].options.outputLimit, 60'000);

    ASSERT_EQ(report.commands.size(), 1u);
    const auto& evidence = report.commands[0];
    EXPECT_EQ(evidence.command, setup.claudePath +
                                    " --print --output-format json --permission-mode default --model "
                                    "sonnet --session-id " +
                                    session + " -- [prompt redacted]");
    EXPECT_EQ(evidence.exitCode, 0);
    // The reply quotes the prompt JSON-escaped; it is masked, and the secret beside it redacted.
    EXPECT_TRUE(contains(evidence.summary, "Echo: [prompt redacted] / key [REDACTED]")) << evidence.summary;
    EXPECT_FALSE(contains(shownText(report), "walrus-lantern-violet"));
    EXPECT_EQ(report.skippedChecks,
              (std::vector<std::string>{"Run local verification after Claude Code changes complete.",
                                        "Claude Code permission prompts remain authoritative; Tolvarine never "
                                        "enables dangerous permission bypass."}));
    EXPECT_EQ(report.docsStatus, "not checked after Claude Code run");
    EXPECT_EQ(report.gitStatus, "refresh required");
    EXPECT_TRUE(report.residualRisks.empty());
}

TEST(DelegatedRuns, AClaudeCodeRunThatCannotBeMadeOrFailsSaysSo) {
    const ScratchGitRepository project;
    const auto file = project.write("README.md", "# Project\n");
    // The Claude Code counterpart of the check in the Codex refusals, and void for the same
    // reason: a failed ASSERT leaves the lambda, not the test.
    const auto notStarted = [](const VerificationReport& report, const std::string& summary) {
        ASSERT_EQ(report.commands.size(), 1u);
        EXPECT_EQ(report.commands[0].command, "claude [prompt redacted]");
        EXPECT_EQ(report.commands[0].exitCode, 127);
        EXPECT_EQ(report.commands[0].summary, summary);
        EXPECT_EQ(report.skippedChecks, std::vector<std::string>{"Claude Code did not start."});
        EXPECT_EQ(report.residualRisks,
                  std::vector<std::string>{"Delegated Claude Code command could not be constructed."});
    };
    {
        EngineSetup setup;
        setup.claude({});
        notStarted(setup.engine().runDelegatedClaudeCode(delegatedPrompt, Uuid::random(), file, nullptr, nullptr,
                                                         ClaudeCodePermissionMode::plan, policy, std::nullopt),
                   "Claude Code working directory is unavailable.");
        const std::string huge(ProcessRunning::maximumArgumentBytes, 'p');
        // Measured after trimming, since Claude Code is given the trimmed prompt; the Codex
        // message counts the untrimmed one.
        const auto size = trimmed(PromptAssembler().assemble(huge, nullptr, nullptr).assembledPrompt).size();
        notStarted(setup.engine().runDelegatedClaudeCode(huge, Uuid::random(), project.path(), nullptr, nullptr,
                                                         ClaudeCodePermissionMode::plan, policy, std::nullopt),
                   "The prompt is too long to pass to Claude Code as one command-line argument (" +
                       std::to_string(size) + " bytes; Linux allows at most 131071).");
        // Covers both refusals above, which share this setup and therefore one list of calls.
        EXPECT_TRUE(setup.runner->calls().empty());
    }
    {
        EngineSetup setup;
        setup.claude({{"FAKE_CLAUDE_BEHAVIOUR", "stderr-reason"}});
        const auto report =
            setup.engine().runDelegatedClaudeCode(delegatedPrompt, Uuid::random(), project.path(), nullptr, nullptr,
                                                  ClaudeCodePermissionMode::acceptEdits, policy, std::nullopt);
        EXPECT_EQ(report.commands[0].exitCode, 1);
        // Compared in full, so the program's reason must arrive alone and with its non-ASCII
        // characters intact.
        EXPECT_EQ(report.commands[0].summary, "Fehler: Sitzung abgebrochen — セッションが中断されました ✗");
        EXPECT_EQ(report.residualRisks, std::vector<std::string>{claudeFailed});
    }
    {
        EngineSetup setup;
        setup.claude({{"FAKE_CLAUDE_BEHAVIOUR", "hang"}});
        setup.timeouts.delegatedRun = 1;
        const auto report =
            setup.engine().runDelegatedClaudeCode(delegatedPrompt, Uuid::random(), project.path(), nullptr, nullptr,
                                                  ClaudeCodePermissionMode::manual, policy, std::nullopt);
        EXPECT_NE(report.commands[0].exitCode, 0);
        // The program printed nothing before it was ended, so the marker stands alone without a
        // line feed in front.
        EXPECT_EQ(test::withoutKillMarkers(report.commands[0].summary), "[timed out]") << report.commands[0].summary;
        EXPECT_EQ(report.residualRisks,
                  (std::vector<std::string>{claudeFailed, "Delegated Claude Code command timed out."}));
    }
    {
        EngineSetup setup;
        setup.claudePath = (setup.data.path() / "no-claude-here").string();
        const auto report =
            setup.engine().runDelegatedClaudeCode(delegatedPrompt, Uuid::random(), project.path(), nullptr, nullptr,
                                                  ClaudeCodePermissionMode::manual, policy, std::nullopt);
        EXPECT_EQ(report.commands[0].exitCode, 127);
        EXPECT_TRUE(report.commands[0].command.ends_with(" -- [prompt redacted]"));
        EXPECT_EQ(report.residualRisks, std::vector<std::string>{claudeFailed});
    }
}

// Replaces the project's two scripts with ones that print the arguments they get, so the summaries
// show what the engine passed. The contract script must come first and the verification second.
TEST(DelegatedRuns, TheHarnessRunAsksForTheTaskContractAndTheVerification) {
    REQUIRE_NODE();
    const ScratchGitRepository project;
    // Prints whatever follows "--title", which for this task gives "contract for Add a retry to
    // the upload client".
    project.write("scripts/generate-agent-task-contract.mjs",
                  "console.log(`contract for ${process.argv[process.argv.indexOf('--title') + 1]}`);\n");
    // The first two entries of argv are node and the script's path; slicing them off leaves the
    // engine's own arguments, here just "--run".
    project.write("scripts/agent-verify.mjs", "console.log(process.argv.slice(2).join(' '));\n");
    const EngineSetup setup;
    const auto task = delegatedTask(TaskType::implementation, project.path());

    const auto report = setup.engine().runHarness(task, delegatedPrompt, project.path());

    EXPECT_EQ(report.taskID, task.id);
    ASSERT_EQ(report.commands.size(), 2u);
    // The title is only the first line of a two-line prompt, not the prompt as a whole, so it
    // stays readable here while the --summary argument is masked.
    EXPECT_EQ(report.commands[0].summary, "contract for Add a retry to the upload client");
    EXPECT_TRUE(contains(report.commands[0].command, "--summary [prompt redacted]"));
    EXPECT_EQ(report.commands[1].summary, "--run");
    // The project has only the two scripts written above, so the skill checker is reported as
    // skipped and adds no third command.
    EXPECT_EQ(report.skippedChecks, std::vector<std::string>{"Harness skill checker script not detected."});
}
