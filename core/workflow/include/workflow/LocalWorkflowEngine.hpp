// The local task flow: a prompt becomes a task with its first context pack; a task's project is verified
// locally; a task is handed whole to the Codex or Claude Code program in one delegated run; the delivery
// harness and a multi-agent slice run are passed on to their runners.
#pragma once

#include "claude/ClaudeCodeAdapter.hpp"
#include "claude/ClaudeCodePermissionMode.hpp"
#include "codex/DelegatedCodexAdapter.hpp"
#include "context/ContextEvidence.hpp"
#include "context/ContextPack.hpp"
#include "context/DegradedContextApproval.hpp"
#include "context/PromptAssembler.hpp"
#include "evidence/KnowledgeCard.hpp"
#include "evidence/MemorySessionRetriever.hpp"
#include "evidence/RAGCollector.hpp"
#include "foundation/HarnessAdapter.hpp"
#include "foundation/ProcessRunning.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/TaskRun.hpp"
#include "foundation/TaskType.hpp"
#include "foundation/Uuid.hpp"
#include "retrieval/ContextRanker.hpp"
#include "retrieval/RAGIndexStoring.hpp"
#include "workflow/DocsGovernanceChecker.hpp"
#include "workflow/HarnessExecutionReport.hpp"
#include "workflow/HarnessRunner.hpp"
#include "workflow/SliceRunExecuting.hpp"
#include "workflow/VerificationReport.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvarine {

/// An immutable value built once by the state hub: it keeps nothing between calls and takes no locks,
/// so any number of operations may run at once on one engine (each on its caller's thread, its outside
/// commands one after another). No operation throws: every failure ends up inside the returned records,
/// which hold no prompt text and have every output excerpt redacted. A stop request ends the running
/// command (or index build) and starts nothing further; what was left out is said in the result.
class LocalWorkflowEngine {
public:
    /// Seconds each command may take before it is stopped.
    struct Timeouts {
        double governanceScript = 30;
        double smokeTest = 90;
        double gitStatus = 20;
        double delegatedRun = 300;
        /// The delivery harness's scripts, in verification and in harness runs.
        HarnessRunner::Timeouts harness;

        friend bool operator==(const Timeouts&, const Timeouts&) = default;
    };

    /// Read at the start of every task, in this order, into the governance text of the budget.
    static constexpr std::array<std::string_view, 4> governanceFiles{"AGENTS.md", "PROJECT_CONTEXT.md",
                                                                     "CODING_RULES.md", "TASK_TEMPLATE.md"};
    /// A larger guidance file is left out of the governance text.
    static constexpr std::size_t maximumGovernanceFileBytes = 256'000;
    /// User-perceived characters of a title's first line kept before "...".
    static constexpr std::size_t titleCharacterLimit = 80;
    /// Bytes kept of each output stream of a verification command and of a delegated run.
    static constexpr std::int64_t verificationOutputLimit = 24'000;
    static constexpr std::int64_t delegatedRunOutputLimit = 60'000;

    static constexpr std::string_view budgetExceededReason =
        "Mandatory task, governance, and tool definitions exceed the context budget.";
    /// The manifest's index fingerprint when no index was consulted.
    static constexpr std::string_view unavailableIndexFingerprint = "unavailable";

    /// `runner` runs every outside command. The collector is built over the runner, the redactor, the
    /// ranker, the harness detection, the memory retriever, the long-term context of the memory
    /// retriever's Codex home, a file scanner of 2,000 files, an excerpt selector of two lines of
    /// context and three passages, and `indexStoreOpener` for the index database a task names. The
    /// harness runner is built over the runner and the harness detection. `sliceRunExecutor` is the
    /// multi-agent coding library's executor (`SliceRunExecutor`), or none.
    LocalWorkflowEngine(std::shared_ptr<ProcessRunning> runner, DelegatedCodexAdapter codexAdapter,
                        ClaudeCodeAdapter claudeCodeAdapter, DocsGovernanceChecker docsChecker,
                        HarnessAdapter harnessAdapter, SecretRedactor redactor, ContextRanker ranker,
                        MemorySessionRetriever memoryRetriever, RAGIndexStoreOpener indexStoreOpener,
                        std::shared_ptr<const SliceRunExecuting> sliceRunExecutor);
    /// The same with other time-outs.
    LocalWorkflowEngine(std::shared_ptr<ProcessRunning> runner, DelegatedCodexAdapter codexAdapter,
                        ClaudeCodeAdapter claudeCodeAdapter, DocsGovernanceChecker docsChecker,
                        HarnessAdapter harnessAdapter, SecretRedactor redactor, ContextRanker ranker,
                        MemorySessionRetriever memoryRetriever, RAGIndexStoreOpener indexStoreOpener,
                        std::shared_ptr<const SliceRunExecuting> sliceRunExecutor, Timeouts timeouts);

    // ---- task start ----------------------------------------------------------------------------------

    /// A new task in state intake (type and roles from the classifier, title from `title`) and its
    /// first context pack: the budget over the prompt, the project's guidance files and the tool
    /// catalog; when it leaves room, the evidence collected with the budget's retrieval share (the
    /// index refreshed into `indexDatabasePath`, the approved cards' evidence added); the manifest
    /// binding policy, sandbox, tools, query, index and memory. A budget that the mandatory context does
    /// not fit collects nothing and says so in the pack.
    std::pair<TaskRun, ContextPack> startTask(std::string_view prompt, const std::filesystem::path& projectRoot,
                                              std::int64_t tokenBudget,
                                              const std::optional<std::string>& indexDatabasePath,
                                              bool forceIndexRebuild,
                                              const std::vector<KnowledgeCard>& approvedKnowledgeCards,
                                              std::stop_token stop = {}) const;

    /// The evidence limits and switches of every collection the engine asks for (12 file, 3 memory, 5
    /// governance and 4 historical items; session metadata, workspace governance and conversation history
    /// included) within `tokenBudget`; no index location, task or plan.
    static RAGCollectionOptions collectionOptions(std::int64_t tokenBudget);

    /// The evidence of a project without a prompt (a question), the index not stored.
    std::vector<ContextEvidence> collectEvidence(const std::filesystem::path& projectRoot, std::int64_t tokenBudget,
                                                 std::stop_token stop = {}) const;
    /// The evidence of a prompt of the given type, the index not stored.
    std::vector<ContextEvidence> collectEvidence(std::string_view prompt, TaskType taskType,
                                                 const std::filesystem::path& projectRoot, std::int64_t tokenBudget,
                                                 std::stop_token stop = {}) const;

    /// The title of a new task: the prompt's first line once the prompt is trimmed, cut to 80
    /// characters followed by "..."; "Untitled task" for a blank prompt. A line ends at a line feed or
    /// a carriage return, so a prompt with CR LF line ends gets its first line too.
    static std::string title(std::string_view prompt);

    // ---- local verification --------------------------------------------------------------------------

    /// The documentation check, the project's governance script (scripts/check-docs-governance.mjs)
    /// and smoke test (with a Package.swift) when it has them, the harness verification script, then
    /// `git status`, one after another in the project folder; every command as evidence, the checks
    /// left out and the risks that remain. A stopped verification runs nothing more, never reads as
    /// passed, and reports its git status as "not checked" unless `git status` ran.
    VerificationReport runVerification(const Uuid& taskID, const std::filesystem::path& projectRoot,
                                       std::stop_token stop = {}) const;

    /// The value of "currentVersion" in docs/project-metadata.json when it is a text (redacted); nothing
    /// when the file is missing, not a regular file of at most 1 MiB, not a JSON object, or the value is
    /// missing or not a text.
    static std::optional<std::string> metadataVersion(const std::filesystem::path& projectRoot);

    // ---- delegated runs --------------------------------------------------------------------------------

    /// Hands the task to `codex exec` in the project folder, the assembled prompt as its last argument
    /// and the sandbox of the task's profile ("workspace-write" for a task that may write; a task's type
    /// is the prompt's when no task is given): one command of evidence, the prompt shown as "[prompt
    /// redacted]" and masked where the program echoes it. Starts nothing when the degraded-context gate
    /// blocks, when the folder is not a directory inside a git repository (the program would refuse it),
    /// or when the prompt is too long for one command-line argument; the report then says why.
    VerificationReport runDelegatedCodex(std::string_view prompt, const Uuid& taskID,
                                         const std::filesystem::path& projectRoot, const ContextPack* contextPack,
                                         const TaskRun* task, const std::string& policyHash,
                                         const std::optional<std::string>& model,
                                         const std::optional<DegradedContextApproval>& degradedContextApproval,
                                         std::stop_token stop = {}) const;

    /// Hands the task to Claude Code in print mode with JSON output, through the runtime's run plan (a
    /// new session, the permission mode and model as the program knows them, the trimmed prompt after
    /// "--"): one command of evidence, the prompt hidden as in the Codex run. Starts nothing when the
    /// gate blocks or the plan cannot be made (an empty or oversized prompt, a folder that is not a
    /// directory).
    VerificationReport runDelegatedClaudeCode(std::string_view prompt, const Uuid& taskID,
                                              const std::filesystem::path& projectRoot, const ContextPack* contextPack,
                                              const TaskRun* task, ClaudeCodePermissionMode permissionMode,
                                              const std::string& policyHash,
                                              const std::optional<DegradedContextApproval>& degradedContextApproval,
                                              const std::optional<std::string>& model = std::nullopt,
                                              std::stop_token stop = {}) const;

    // ---- pass-through runs -----------------------------------------------------------------------------

    /// The harness runner's full run, with the task contract and the verification script asked for.
    HarnessExecutionReport runHarness(const TaskRun& task, std::string_view prompt,
                                      const std::filesystem::path& projectRoot, std::stop_token stop = {}) const;

    /// The slice executor's run of the plan, with exactly these arguments; nothing without an executor.
    std::optional<SliceExecutionReport> runSliceExecution(const MultiAgentCodingPlan& plan,
                                                          const std::vector<ModelRoute>& routes,
                                                          const std::filesystem::path& projectRoot,
                                                          const std::map<Uuid, PlannedTask>& plannedTasks,
                                                          const std::map<Uuid, ResolvedModelBinding>& modelBindings,
                                                          const SliceExecutionOptions& options,
                                                          std::stop_token stop = {}) const;

    // ---- collaborators ---------------------------------------------------------------------------------

    const std::shared_ptr<ProcessRunning>& runner() const { return m_runner; }
    const DelegatedCodexAdapter& codexAdapter() const { return m_codexAdapter; }
    const ClaudeCodeAdapter& claudeCodeAdapter() const { return m_claudeCodeAdapter; }
    const DocsGovernanceChecker& docsChecker() const { return m_docsChecker; }
    const HarnessAdapter& harnessAdapter() const { return m_harnessAdapter; }
    const SecretRedactor& redactor() const { return m_redactor; }
    const ContextRanker& ranker() const { return m_ranker; }
    const RAGCollector& ragCollector() const { return m_ragCollector; }
    const PromptAssembler& promptAssembler() const { return m_promptAssembler; }
    const HarnessRunner& harnessRunner() const { return m_harnessRunner; }
    const std::shared_ptr<const SliceRunExecuting>& sliceRunExecutor() const { return m_sliceRunExecutor; }
    const Timeouts& timeouts() const { return m_timeouts; }

private:
    std::shared_ptr<ProcessRunning> m_runner;
    DelegatedCodexAdapter m_codexAdapter;
    ClaudeCodeAdapter m_claudeCodeAdapter;
    DocsGovernanceChecker m_docsChecker;
    HarnessAdapter m_harnessAdapter;
    SecretRedactor m_redactor;
    ContextRanker m_ranker;
    RAGCollector m_ragCollector;
    PromptAssembler m_promptAssembler;
    HarnessRunner m_harnessRunner;
    std::shared_ptr<const SliceRunExecuting> m_sliceRunExecutor;
    Timeouts m_timeouts;
};

}  // namespace tolvarine
