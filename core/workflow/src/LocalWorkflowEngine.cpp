/*
 * Starts tasks with the context gathered for them, verifies a project locally, and hands prompts
 * to the Codex and Claude Code command lines. startTask settles the token budget first and
 * collects evidence only if the mandatory part fits. The pack it returns can be given to a
 * delegated run, which puts it through the degraded-context gate and then assembles it into the
 * prompt. Verification and delegated runs share m_runner and turn its exceptions into evidence in
 * the report, so callers read failures there. A delegated run does not check the changed project
 * itself; its report asks for a later runVerification.
 */
#include "workflow/LocalWorkflowEngine.hpp"

#include "context/ContextBudgetPlan.hpp"
#include "context/ContextManifest.hpp"
#include "context/PromptPrivacy.hpp"
#include "context/RAGContextGate.hpp"
#include "context/ToolDescriptor.hpp"
#include "evidence/EvidenceFiles.hpp"
#include "evidence/GitStateCommand.hpp"
#include "evidence/KnowledgeExcerptSelector.hpp"
#include "evidence/LongTermContextRetriever.hpp"
#include "evidence/ProjectFileScanner.hpp"
#include "evidence/RuntimeEvidenceSource.hpp"
#include "foundation/Json.hpp"
#include "foundation/Paths.hpp"
#include "foundation/TaskClassifier.hpp"
#include "foundation/Text.hpp"
#include "governance/ExecutionToolCatalog.hpp"
#include "governance/LocalPolicyEngine.hpp"
#include "governance/SandboxProfileResolver.hpp"
#include "workflow/PromptMask.hpp"

#include <algorithm>
#include <cassert>
#include <exception>
#include <utility>

namespace tolvarine {

namespace {

// env looks the program up on PATH, so the argument lists below begin with a bare program name
// such as "node" or "swift".
constexpr std::string_view commandEnvironment = "/usr/bin/env";
// The status shells, and env itself, give for a program that was not found. It is also used when
// the runner throws or a command could not be built, so failed() counts these cases like a nonzero
// exit.
constexpr std::int32_t launchFailureExitCode = 127;
constexpr std::int64_t scannedFileLimit = 2'000;
constexpr std::int64_t excerptContextRadius = 2;
constexpr std::int64_t excerptPassages = 3;

constexpr std::string_view notProvisioned = "not provisioned; approval-gated";
constexpr std::string_view unknownVersion = "unknown";
constexpr std::string_view verificationStopped = "Local verification was stopped; its remaining checks were not run.";

// The project's guidance files that can be read as text, joined by line feeds. Read beneath the project
// without following a link, as the collector reads them, so the budget counts what the context can hold.
std::string governanceText(const std::filesystem::path& projectRoot) {
    // A file that yields no text is left out without an error and without an empty line in its
    // place. With no readable file the result is an empty string, and the budget is still
    // computed.
    std::vector<std::string> texts;
    for (const auto file : LocalWorkflowEngine::governanceFiles) {
        if (auto text =
                EvidenceFiles::readTextBeneath(projectRoot, file, LocalWorkflowEngine::maximumGovernanceFileBytes))
            texts.push_back(std::move(*text));
    }
    return join(texts, "\n");
}

// Every reader counts a command without an exit status as failed.
bool failed(const CommandEvidence& evidence) {
    return !evidence.exitCode || *evidence.exitCode != 0;
}

// Both texts go into the evidence as they are given. Callers must hide the prompt and redact the
// error text before they call this.
CommandEvidence notStartedEvidence(std::string command, std::string summary) {
    return CommandEvidence{Uuid::random(), std::move(command), launchFailureExitCode, std::move(summary),
                           currentDate()};
}

// What one verification command left: its evidence, whether it was cut short, and what it printed.
struct VerificationStep {
    CommandEvidence evidence;
    bool timedOut = false;
    bool cancelled = false;
    // Kept as the runner returned it, so it must be redacted before it reaches a report, as
    // runVerification does for the git status. It stays empty when the runner throws, and both
    // flags above stay false.
    std::string standardOutput;
};

// Runs one check with the project root as working directory, which is why script paths may be
// relative. An exception from the runner becomes failed evidence, so one tool that cannot start
// does not keep the later checks from running.
VerificationStep runInProject(ProcessRunning& runner, const std::vector<std::string>& arguments,
                              const std::filesystem::path& projectRoot, double timeoutSeconds, std::stop_token stop) {
    ProcessRunOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.outputLimit = LocalWorkflowEngine::verificationOutputLimit;
    VerificationStep step;
    try {
        const auto result = runner.run(std::string(commandEnvironment), arguments, projectRoot.string(), options, stop);
        step.evidence = commandEvidence(result);
        step.timedOut = result.timedOut;
        step.cancelled = result.cancelled;
        step.standardOutput = result.stdout;
    } catch (const std::exception& error) {
        // The runner gave no result, so one is built from the full command line, the exception's
        // text as standard error and exit code 127. It then takes the same conversion to evidence
        // as a real result.
        ProcessResult made;
        made.command.emplace_back(commandEnvironment);
        made.command.insert(made.command.end(), arguments.begin(), arguments.end());
        made.stderr = error.what();
        made.exitCode = launchFailureExitCode;
        step.evidence = commandEvidence(made);
    }
    return step;
}

// The fields every report of a delegated run shares.
VerificationReport delegatedRunReport(const Uuid& taskID, std::string docsStatus, std::optional<std::string> version) {
    // Commands, risks and createdAt are left to the caller, which sets the time once the run has
    // ended or been refused.
    VerificationReport report;
    report.id = Uuid::random();
    report.taskID = taskID;
    report.docsStatus = std::move(docsStatus);
    report.versionStatus = version.value_or(std::string(unknownVersion));
    // The agent may have changed the working tree and no git command is run here, so an earlier
    // status can no longer be relied on.
    report.gitStatus = "refresh required";
    report.remoteStatus = notProvisioned;
    return report;
}

// The run of one delegated agent's command line: its evidence (the prompt hidden) and risks.
struct DelegatedRun {
    CommandEvidence evidence;
    std::vector<std::string> risks;
};

// Runs command.front() with the remaining words as its arguments, so the list must not be empty;
// the assert checks this only in builds that keep assertions. An exception from the runner is
// turned into evidence and a risk, as in runInProject. The mask must be built from the same prompt
// text that the command carries, or that text would show in the evidence.
DelegatedRun runDelegated(ProcessRunning& runner, const std::vector<std::string>& command,
                          const std::optional<std::string>& workingDirectory, double timeoutSeconds,
                          const PromptMask& mask, std::string_view agent, std::stop_token stop,
                          ProcessResult (*shown)(ProcessResult) = nullptr) {
    assert(!command.empty());
    ProcessRunOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.outputLimit = LocalWorkflowEngine::delegatedRunOutputLimit;
    const auto failedRisk = "Delegated " + std::string(agent) + " command failed.";
    DelegatedRun run;
    try {
        auto result = runner.run(command.front(), std::vector<std::string>(command.begin() + 1, command.end()),
                                 workingDirectory, options, stop);
        // The returned result replaces the runner's entirely. A function passed as shown must
        // therefore carry over the exit code and the timedOut and cancelled flags, which are read
        // after this point.
        if (shown != nullptr) result = shown(std::move(result));
        run.evidence = commandEvidence(result, mask);
        // A run that timed out or was stopped has no passing exit code in its evidence.
        if (failed(run.evidence)) run.risks.push_back(failedRisk);
        // This risk comes in addition to the general one above. A run that timed out is reported
        // as both "failed" and "timed out", and if it is also marked cancelled, only the timeout
        // is named.
        if (result.timedOut) {
            run.risks.push_back("Delegated " + std::string(agent) + " command timed out.");
        } else if (result.cancelled) {
            run.risks.push_back("Delegated " + std::string(agent) + " command was stopped before it finished.");
        }
    } catch (const std::exception& error) {
        // The mask is applied on this path too, because the command words can hold the prompt and
        // the error text might repeat it.
        ProcessResult made;
        made.command = command;
        made.stderr = error.what();
        made.exitCode = launchFailureExitCode;
        run.evidence = commandEvidence(made, mask);
        run.risks.push_back(failedRisk);
    }
    return run;
}

// The report of a delegated run that the degraded-context gate refuses (a failed retrieval, or an
// incomplete one for an implementation or release task without the exact approval); nothing when the
// gate passes or there is no task or pack to judge.
std::optional<VerificationReport> blockedByDegradedContext(const Uuid& taskID, const ContextPack* contextPack,
                                                           const TaskRun* task, const std::string& policyHash,
                                                           const std::optional<DegradedContextApproval>& approval) {
    if (task == nullptr || contextPack == nullptr) return std::nullopt;
    std::optional<std::string> queryFingerprint;
    // A pack that startTask returned for an exceeded budget has no query plan, so the gate gets no
    // query fingerprint for it, along with the status incomplete.
    if (contextPack->queryPlanSummary) queryFingerprint = contextPack->queryPlanSummary->promptFingerprint;
    // The approval's execution binding is not compared here: a delegated run has no manifest binding of
    // its own.
    if (RAGContextGate::permitsModelInvocation(taskID, task->taskType, contextPack->retrievalStatus, queryFingerprint,
                                               contextPack->indexFingerprint, policyHash, std::nullopt, approval)) {
        return std::nullopt;
    }
    // No process was started, so the report has no command evidence. The skipped check and the
    // residual risk tell the reader why nothing ran.
    VerificationReport report;
    report.id = Uuid::random();
    report.taskID = taskID;
    report.skippedChecks.emplace_back("Model invocation was not started.");
    report.docsStatus = "not run";
    report.versionStatus =
        LocalWorkflowEngine::metadataVersion(task->projectPath).value_or(std::string(unknownVersion));
    report.gitStatus = "unchanged";
    report.remoteStatus = "not contacted";
    report.residualRisks.emplace_back(
        "RAG retrieval is incomplete or failed; an exact degraded-context approval is required.");
    report.createdAt = currentDate();
    return report;
}

}  // namespace

// Forwards everything to the constructor below with default timeouts, so the members are set up in
// one place only.
LocalWorkflowEngine::LocalWorkflowEngine(std::shared_ptr<ProcessRunning> runner, DelegatedCodexAdapter codexAdapter,
                                         ClaudeCodeAdapter claudeCodeAdapter, DocsGovernanceChecker docsChecker,
                                         HarnessAdapter harnessAdapter, SecretRedactor redactor, ContextRanker ranker,
                                         MemorySessionRetriever memoryRetriever, RAGIndexStoreOpener indexStoreOpener,
                                         std::shared_ptr<const SliceRunExecuting> sliceRunExecutor)
    : LocalWorkflowEngine(std::move(runner), std::move(codexAdapter), std::move(claudeCodeAdapter),
                          std::move(docsChecker), std::move(harnessAdapter), redactor, ranker,
                          std::move(memoryRetriever), std::move(indexStoreOpener), std::move(sliceRunExecutor),
                          Timeouts{}) {}

// Members are initialized in the order of their declaration, not of this list. The runner,
// redactor, ranker and harness adapter must therefore be declared before m_ragCollector and
// m_harnessRunner, which are built from them. memoryRetriever is passed on without std::move
// because the same call also reads its memoryRoot(), and the order in which arguments are
// evaluated is not fixed.
LocalWorkflowEngine::LocalWorkflowEngine(std::shared_ptr<ProcessRunning> runner, DelegatedCodexAdapter codexAdapter,
                                         ClaudeCodeAdapter claudeCodeAdapter, DocsGovernanceChecker docsChecker,
                                         HarnessAdapter harnessAdapter, SecretRedactor redactor, ContextRanker ranker,
                                         MemorySessionRetriever memoryRetriever, RAGIndexStoreOpener indexStoreOpener,
                                         std::shared_ptr<const SliceRunExecuting> sliceRunExecutor, Timeouts timeouts)
    : m_runner(std::move(runner)),
      m_codexAdapter(std::move(codexAdapter)),
      m_claudeCodeAdapter(std::move(claudeCodeAdapter)),
      m_docsChecker(std::move(docsChecker)),
      m_harnessAdapter(std::move(harnessAdapter)),
      m_redactor(redactor),
      m_ranker(ranker),
      // The long-term context comes from the same Codex home as the memory: the user's, in the
      // application.
      m_ragCollector(m_runner, m_redactor, m_ranker, m_harnessAdapter, memoryRetriever,
                     LongTermContextRetriever::forCodexHome(memoryRetriever.memoryRoot().parent_path()),
                     ProjectFileScanner(m_redactor, scannedFileLimit),
                     KnowledgeExcerptSelector(excerptContextRadius, excerptPassages), std::move(indexStoreOpener)),
      m_harnessRunner(m_runner, m_harnessAdapter, timeouts.harness),
      m_sliceRunExecutor(std::move(sliceRunExecutor)),
      m_timeouts(timeouts) {
    // A runner is required, while the slice executor may be null; runSliceExecution checks for
    // that.
    assert(m_runner != nullptr);
}

// ---- task start ------------------------------------------------------------------------------------------

std::string LocalWorkflowEngine::title(std::string_view prompt) {
    // Trimming comes before the first line is taken, so leading blank lines do not give an empty
    // title. For example, "\n\nFix login\r\nDetails" becomes "Fix login".
    const auto text = trimmed(prompt);
    if (text.empty()) return "Untitled task";
    const auto firstLine = std::string_view(text).substr(0, text.find_first_of("\r\n"));
    // Redacted before the cut, so that a secret cut in half at the limit cannot slip past the patterns.
    const auto line = SecretRedactor().redact(firstLine).text;
    if (graphemeCount(line) <= titleCharacterLimit) return line;
    // The dots come on top of the limit, so a shortened title is up to titleCharacterLimit
    // graphemes long plus three. Cutting by grapheme keeps accented letters and emoji whole.
    return graphemePrefix(line, titleCharacterLimit) + "...";
}

RAGCollectionOptions LocalWorkflowEngine::collectionOptions(std::int64_t tokenBudget) {
    // Shared by startTask and collectEvidence, so both collect under the same caps. startTask then
    // adds the index path, the task's id, the rebuild flag and the approved knowledge cards.
    RAGCollectionOptions options;
    options.tokenBudget = tokenBudget;
    options.maxFileEvidence = 12;
    options.maxMemoryEvidence = 3;
    options.maxGovernanceEvidence = 5;
    options.maxHistoricalEvidence = 4;
    options.includeSessionMetadata = true;
    options.includeWorkspaceGovernance = true;
    options.includeConversationHistory = true;
    return options;
}

std::pair<TaskRun, ContextPack> LocalWorkflowEngine::startTask(
    std::string_view prompt, const std::filesystem::path& projectRoot, std::int64_t tokenBudget,
    const std::optional<std::string>& indexDatabasePath, bool forceIndexRebuild,
    const std::vector<KnowledgeCard>& approvedKnowledgeCards, std::stop_token stop) const {
    const TaskClassifier classifier;
    TaskRun task;
    task.id = Uuid::random();
    task.title = title(prompt);
    task.projectPath = standardizedPath(projectRoot.string());
    task.taskType = classifier.classify(prompt);
    task.state = TaskRunState::intake;
    task.roles = classifier.roles(task.taskType);
    task.createdAt = currentDate();
    // Copied rather than read from the clock again, so that a new task has exactly equal times.
    task.updatedAt = task.createdAt;

    // One loaded hash goes into both the sandbox profile and the manifest, so the two describe the
    // same policy even if its files change during the collection.
    const auto policyHash = LocalPolicyEngine{}.load(projectRoot).policyHash;
    const auto sandbox = SandboxProfileResolver{}.resolve(task.taskType, projectRoot, policyHash);
    const auto& tools = ExecutionToolCatalog::codexV1();
    // The whole prompt, the guidance text and the tool descriptions are measured before anything
    // is retrieved. The result decides whether collection runs at all and how many tokens it may
    // use.
    const auto budget = ContextBudgetPlan::fromTexts(tokenBudget, prompt, governanceText(projectRoot), tools);

    ContextPack pack;
    pack.id = Uuid::random();
    pack.taskID = task.id;
    pack.tokenBudget = tokenBudget;

    if (budget.status == ContextBudgetStatus::budgetExceeded) {
        // Nothing is retrieved for a context whose mandatory part does not fit.
        const auto now = currentDate();
        // The manifest is still made, with an empty evidence list and the fixed fingerprint for an
        // unavailable index. The prompt's fingerprint is computed directly here, since there is no
        // query plan to take it from.
        pack.manifest = ContextManifest::forCollectedEvidence(
            task.id, budget, {}, PromptPrivacy::fingerprint(prompt), std::string(unavailableIndexFingerprint),
            policyHash, ToolDescriptor::catalogFingerprint(tools), sandbox.fingerprint(), now);
        pack.generatedAt = now;
        // The caller gets a normal task and pack, not an error. It is this status that lets the
        // degraded-context gate judge the pack when a delegated run is asked for.
        pack.retrievalStatus = RAGRetrievalStatus::incomplete;
        pack.degradedReason = std::string(budgetExceededReason);
        return {std::move(task), std::move(pack)};
    }

    // The collector gets only the retrieval share of the budget, not the full tokenBudget that the
    // pack records.
    auto options = collectionOptions(budget.retrievalTokens);
    options.indexDatabasePath = indexDatabasePath;
    options.taskID = task.id;
    options.forceIndexRebuild = forceIndexRebuild;
    for (const auto& card : approvedKnowledgeCards) {
        // A superseded or revoked card has no evidence form.
        if (auto evidence = card.contextEvidence()) options.approvedKnowledgeEvidence.push_back(std::move(*evidence));
    }
    auto collected = m_ragCollector.collectDetailed(prompt, task.taskType, projectRoot, options, stop);

    const auto now = currentDate();
    // Must come before the evidence is moved into the pack below; after the move the manifest
    // would describe an empty or unspecified list. It shares one timestamp with generatedAt.
    pack.manifest = ContextManifest::forCollectedEvidence(
        task.id, budget, collected.evidence, collected.plan.promptFingerprint, collected.snapshot->fingerprint,
        policyHash, ToolDescriptor::catalogFingerprint(tools), sandbox.fingerprint(), now);
    pack.generatedAt = now;
    pack.evidence = std::move(collected.evidence);
    pack.queryPlanSummary = collected.plan.summary();
    pack.indexFingerprint = collected.snapshot->fingerprint;
    // The status and the first reason are read before the diagnostics are moved into the pack.
    // Only that first reason becomes degradedReason; the full list stays in retrievalDiagnostics.
    pack.retrievalStatus = collected.diagnostics.status;
    if (!collected.diagnostics.degradedReasons.empty())
        pack.degradedReason = collected.diagnostics.degradedReasons.front();
    pack.retrievalDiagnostics = std::move(collected.diagnostics);
    return {std::move(task), std::move(pack)};
}

std::vector<ContextEvidence> LocalWorkflowEngine::collectEvidence(const std::filesystem::path& projectRoot,
                                                                  std::int64_t tokenBudget,
                                                                  std::stop_token stop) const {
    // Without a prompt the collection runs as for a question with empty text.
    return collectEvidence("", TaskType::question, projectRoot, tokenBudget, stop);
}

std::vector<ContextEvidence> LocalWorkflowEngine::collectEvidence(std::string_view prompt, TaskType taskType,
                                                                  const std::filesystem::path& projectRoot,
                                                                  std::int64_t tokenBudget,
                                                                  std::stop_token stop) const {
    return m_ragCollector.collect(prompt, taskType, projectRoot, collectionOptions(tokenBudget), stop);
}

// ---- local verification ----------------------------------------------------------------------------------

std::optional<std::string> LocalWorkflowEngine::metadataVersion(const std::filesystem::path& projectRoot) {
    // Beneath the project without following a link: the repository could point the name at any file.
    const auto read = readRegularFileBeneath(projectRoot, RuntimeEvidenceSource::metadataPath,
                                             RuntimeEvidenceSource::maximumMetadataBytes);
    // Whatever the read returns other than text ends in nullopt, as does text that is not a JSON
    // object or has no usable currentVersion. Callers then report the version as "unknown".
    const auto* text = std::get_if<std::string>(&read);
    if (text == nullptr) return std::nullopt;
    const auto metadata = json::tryParseOverflowAsNull(*text);
    if (!metadata || !metadata->is_object()) return std::nullopt;
    const auto version = json::stringMember(*metadata, "currentVersion");
    if (!version) return std::nullopt;
    // The value comes from a file in the project and ends up in reports, so it is redacted like
    // other project text.
    return SecretRedactor().redact(*version).text;
}

VerificationReport LocalWorkflowEngine::runVerification(const Uuid& taskID, const std::filesystem::path& projectRoot,
                                                        std::stop_token stop) const {
    // The steps run in a fixed order: docs check, docs script, Swift smoke run, harness, git
    // status. A failing step adds its evidence and mostly a risk, and the next one still runs;
    // only a stop keeps later steps from starting.
    VerificationReport report;
    report.id = Uuid::random();
    report.taskID = taskID;
    report.skippedChecks.emplace_back("Remote provisioning and cloud sync are approval-gated.");
    auto& risks = report.residualRisks;

    // This check runs in process and does not look at the stop token. Its issues show in
    // docsStatus alone and add no residual risk.
    const auto issues = m_docsChecker.check(projectRoot);
    report.docsStatus = issues.empty() ? "ok" : std::to_string(issues.size()) + " issue(s)";

    bool stopped = false;
    // Whether the next step may start: once the caller asked to stop, none does.
    const auto mayStart = [&] {
        // The request is recorded in stopped, so the report says that verification was stopped
        // even when the request came between two steps and no process was cancelled.
        if (stop.stop_requested()) stopped = true;
        return !stopped;
    };

    if (pathExists(projectRoot / "scripts/check-docs-governance.mjs") && mayStart()) {
        const auto step = runInProject(*m_runner, {"node", "scripts/check-docs-governance.mjs"}, projectRoot,
                                       m_timeouts.governanceScript, stop);
        if (failed(step.evidence)) risks.emplace_back("Docs governance script failed.");
        // Plain assignment cannot lose an earlier stop, because this point is reached only when
        // mayStart() found stopped to be false. A request that arrives after the process ended is
        // picked up by the next mayStart().
        stopped = step.cancelled;
        report.commands.push_back(step.evidence);
    }
    // Only a Swift package has the Swift tool chain's smoke run, and the risk of its test tool below.
    const bool swiftPackage = pathExists(projectRoot / "Package.swift");
    if (swiftPackage && mayStart()) {
        const auto step =
            runInProject(*m_runner, {"swift", "run", "TolvarineSmoke"}, projectRoot, m_timeouts.smokeTest, stop);
        if (failed(step.evidence)) risks.emplace_back("TolvarineSmoke did not pass.");
        stopped = step.cancelled;
        report.commands.push_back(step.evidence);
    }
    if (mayStart()) {
        auto harness = m_harnessRunner.runVerificationOnly(taskID, projectRoot, stop);
        // Evaluated before the commands are moved into the report below, while their exit codes
        // are still in place.
        const bool harnessFailed = std::ranges::any_of(harness.commands, failed);
        if (harnessFailed) risks.emplace_back("Harness verification did not pass.");
        for (auto& command : harness.commands) report.commands.push_back(std::move(command));
        for (auto& check : harness.skippedChecks) {
            // The harness's own stop message is turned into the flag instead of being copied. The
            // report then holds one message about the stop, added near the end, and the git status
            // is not started.
            if (check == HarnessRunner::stoppedBeforeTheEnd) {
                stopped = true;
            } else {
                report.skippedChecks.push_back(std::move(check));
            }
        }
        stopped = stopped || stop.stop_requested();
    }

    // This value remains if a stop keeps the git step from running.
    report.gitStatus = "not checked";
    if (mayStart()) {
        const auto step =
            runInProject(*m_runner, GitStateCommand::status().command, projectRoot, m_timeouts.gitStatus, stop);
        // Trimming makes output of nothing but line ends count as empty. Exit code 0 without text
        // then gives "clean", a missing exit code without text gives "unavailable", and any text
        // is shown even if the command failed.
        const auto output = trimmed(m_redactor.redact(step.standardOutput).text);
        // "clean" only from a status that ended by itself and said so; a status that failed, timed out or
        // was stopped without printing anything tells nothing about the working tree.
        if (!output.empty()) {
            report.gitStatus = output;
        } else {
            report.gitStatus = failed(step.evidence) ? "unavailable" : "clean";
        }
        if (step.timedOut) risks.emplace_back("Git status timed out.");
        stopped = step.cancelled;
        report.commands.push_back(step.evidence);
    }

    // Comes on top of the specific risks: a failing docs script alone yields both its own message
    // and this one. For a git status that fails without timing out, this is the only risk. A
    // cancelled command without an exit code counts here as well.
    if (std::ranges::any_of(report.commands, failed))
        risks.emplace_back("At least one local verification command failed.");
    if (stopped) {
        report.skippedChecks.emplace_back(verificationStopped);
        risks.emplace_back("Local verification was stopped before it finished.");
    }
    // Added for each Swift package whatever the results were, since swift test is not among the
    // commands this method starts itself.
    if (swiftPackage) risks.emplace_back("swift test may still require a working XCTest Command Line Tools install.");
    report.versionStatus = metadataVersion(projectRoot).value_or(std::string(unknownVersion));
    report.remoteStatus = notProvisioned;
    report.createdAt = currentDate();
    return report;
}

// ---- delegated runs ----------------------------------------------------------------------------------------

VerificationReport LocalWorkflowEngine::runDelegatedCodex(
    std::string_view prompt, const Uuid& taskID, const std::filesystem::path& projectRoot,
    const ContextPack* contextPack, const TaskRun* task, const std::string& policyHash,
    const std::optional<std::string>& model, const std::optional<DegradedContextApproval>& degradedContextApproval,
    std::stop_token stop) const {
    // The gate comes first, so a refused run assembles no prompt and builds no command.
    if (auto blocked = blockedByDegradedContext(taskID, contextPack, task, policyHash, degradedContextApproval))
        return std::move(*blocked);

    const auto assembled = m_promptAssembler.assemble(std::string(prompt), task, contextPack).assembledPrompt;
    // Built from the assembled prompt, because that text, and not the caller's shorter one, is
    // what goes on the command line.
    const PromptMask mask(assembled);
    auto report = delegatedRunReport(taskID, "not checked after Codex run", metadataVersion(projectRoot));

    // A run that is to change the project needs the sandbox that lets it write, or it writes nothing and
    // still ends well.
    std::vector<std::string> command;
    // Collects both ways a command can fail to come about, an unsuitable folder and an exception
    // from the adapter, so that one block below reports them.
    auto refusal = DelegatedCodexAdapter::execFolderRefusal(projectRoot);
    if (!refusal) {
        const auto folder = standardizedExistingPath(projectRoot.string());
        // Without a task the type is taken from the caller's own words. The assembled text can
        // also hold context, which could sway the classification and with it the sandbox.
        const auto taskType = task != nullptr ? task->taskType : TaskClassifier().classify(prompt);
        const auto sandbox = SandboxProfileResolver{}.resolve(taskType, folder, policyHash);
        try {
            command = m_codexAdapter.execCommand(assembled, folder, model, sandbox.mode);
        } catch (const std::exception& error) {
            refusal = error.what();
        }
    }
    if (refusal) {
        // The evidence uses a fixed command text because no real command line exists. The refusal
        // is redacted since it may quote paths or other input.
        report.commands.push_back(notStartedEvidence("codex exec [prompt redacted]", m_redactor.redact(*refusal).text));
        report.skippedChecks.emplace_back("Codex did not start.");
        report.residualRisks.emplace_back("Delegated Codex command could not be constructed.");
        report.createdAt = currentDate();
        return report;
    }

    // The folder travels in "--cd"; the program runs in the workbench's own.
    auto run = runDelegated(*m_runner, command, std::nullopt, m_timeouts.delegatedRun, mask, "Codex", stop);
    report.commands.push_back(std::move(run.evidence));
    report.skippedChecks.emplace_back("Run local verification after Codex changes complete.");
    report.residualRisks = std::move(run.risks);
    report.createdAt = currentDate();
    return report;
}

VerificationReport LocalWorkflowEngine::runDelegatedClaudeCode(
    std::string_view prompt, const Uuid& taskID, const std::filesystem::path& projectRoot,
    const ContextPack* contextPack, const TaskRun* task, ClaudeCodePermissionMode permissionMode,
    const std::string& policyHash, const std::optional<DegradedContextApproval>& degradedContextApproval,
    const std::optional<std::string>& model, std::stop_token stop) const {
    if (auto blocked = blockedByDegradedContext(taskID, contextPack, task, policyHash, degradedContextApproval))
        return std::move(*blocked);

    const auto assembled = m_promptAssembler.assemble(std::string(prompt), task, contextPack).assembledPrompt;
    const PromptMask mask(assembled);
    auto report = delegatedRunReport(taskID, "not checked after Claude Code run", metadataVersion(projectRoot));

    // Declared outside the try block because the command, the working directory and the evidence
    // text are all taken from it afterwards.
    ClaudeCodeRunPlan plan;
    try {
        plan = m_claudeCodeAdapter.runPlan(assembled, projectRoot, model, permissionMode, std::nullopt, Uuid::random());
    } catch (const std::exception& error) {
        report.commands.push_back(notStartedEvidence("claude [prompt redacted]", m_redactor.redact(error.what()).text));
        report.skippedChecks.emplace_back("Claude Code did not start.");
        report.residualRisks.emplace_back("Delegated Claude Code command could not be constructed.");
        report.createdAt = currentDate();
        return report;
    }

    // The executable goes first, as runDelegated expects; for example, a plan with two arguments
    // becomes a list of three words.
    std::vector<std::string> command{plan.executable};
    command.insert(command.end(), plan.arguments.begin(), plan.arguments.end());
    // Unlike the Codex run, this one starts in the plan's working directory. printReplyShown
    // reworks the result before the evidence is made from it.
    auto run = runDelegated(*m_runner, command, plan.workingDirectory.string(), m_timeouts.delegatedRun, mask,
                            "Claude Code", stop, ClaudeCodeAdapter::printReplyShown);
    // Replaces the command text that runDelegated recorded, also when the launch failed. The plan
    // supplies its own form for evidence, which is redacted before it is stored.
    run.evidence.command = m_redactor.redact(plan.evidenceCommand()).text;
    report.commands.push_back(std::move(run.evidence));
    report.skippedChecks.emplace_back("Run local verification after Claude Code changes complete.");
    report.skippedChecks.emplace_back(
        "Claude Code permission prompts remain authoritative; Tolvarine never enables dangerous permission bypass.");
    report.residualRisks = std::move(run.risks);
    report.createdAt = currentDate();
    return report;
}

// ---- pass-through runs -------------------------------------------------------------------------------------

HarnessExecutionReport LocalWorkflowEngine::runHarness(const TaskRun& task, std::string_view prompt,
                                                       const std::filesystem::path& projectRoot,
                                                       std::stop_token stop) const {
    // The harness report goes back unchanged, whereas runVerification folds a verification-only
    // harness run into its own report.
    return m_harnessRunner.run(&task, prompt, projectRoot, true, true, stop);
}

std::optional<SliceExecutionReport> LocalWorkflowEngine::runSliceExecution(
    const MultiAgentCodingPlan& plan, const std::vector<ModelRoute>& routes, const std::filesystem::path& projectRoot,
    const std::map<Uuid, PlannedTask>& plannedTasks, const std::map<Uuid, ResolvedModelBinding>& modelBindings,
    const SliceExecutionOptions& options, std::stop_token stop) const {
    // An empty result means that the engine was built without an executor, not that a run had
    // nothing to do.
    if (m_sliceRunExecutor == nullptr) return std::nullopt;
    return m_sliceRunExecutor->run(plan, routes, projectRoot, plannedTasks, modelBindings, options, stop);
}

}  // namespace tolvarine
