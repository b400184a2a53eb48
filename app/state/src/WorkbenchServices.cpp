/*
 * Wires the workbench's services together from three sources: supplied arguments, the environment
 * and the platform. Supplied adapters, clients and runners are moved in first, the remaining
 * services are built around them, and the constructor body then fills in runners and factories
 * that were left empty. The Codex and Claude Code adapters held here are passed on to the slice
 * executor, the workflow and the built-in runners, so these work from the same configuration. The
 * executable resolvers are static, which lets the default arguments be built before a
 * WorkbenchServices exists.
 */
#include "state/WorkbenchServices.hpp"

#include "claude/ClaudeCodeSessionRunner.hpp"
#include "codex/CodexAppServerRunner.hpp"
#include "evidence/KnowledgeExcerptSelector.hpp"
#include "evidence/MemorySessionRetriever.hpp"
#include "foundation/HarnessAdapter.hpp"
#include "foundation/SecretRedactor.hpp"
#include "retrieval/ContextRanker.hpp"
#include "slices/MultiAgentCodingPlanner.hpp"
#include "state/WorkbenchEnvironment.hpp"
#include "state/WorkbenchPlatform.hpp"
#include "store/LocalSQLiteStore.hpp"

namespace tolvarine {
namespace {

// A supplied runner is returned as it is, and the other parameters are then not used. Otherwise
// one is built with the adapter's Codex path and a catalog scanner over .codex and .claude in the
// home folder, bounded by a visit budget and a result limit. That branch dereferences
// platform.clock, which must not be null.
std::shared_ptr<const TaskCapabilityPreflightRunner> preflightRunner(
    std::shared_ptr<const TaskCapabilityPreflightRunner> given, const DelegatedCodexAdapter& codexAdapter,
    const WorkbenchEnvironment& environment, const WorkbenchPlatform& platform) {
    if (given) return given;
    return std::make_shared<TaskCapabilityPreflightRunner>(
        codexAdapter.codexPath(), platform.makeProcessRunner(),
        LocalCapabilityCatalogScanner(environment.inHome(".codex"), environment.inHome(".claude"),
                                      LocalCapabilityCatalogScanner::applicationVisitBudget,
                                      LocalCapabilityCatalogScanner::applicationResultLimit),
        SecretRedactor(), platform.httpTransport, WorkbenchServices::codexResolver(environment), *platform.clock);
}

}  // namespace

const std::vector<std::string>& WorkbenchServices::sharedHarnessRoots() {
    // Built once on first use and empty; the returned reference stays valid because the static
    // lives until the program ends.
    static const std::vector<std::string> roots;
    return roots;
}

CodexExecutableResolver WorkbenchServices::codexResolver(const WorkbenchEnvironment& environment) {
    return CodexExecutableResolver(environment.variables,
                                   CodexExecutableResolver::defaultKnownLocations(environment.homeDirectory));
}

ClaudeCodeExecutableResolver WorkbenchServices::claudeCodeResolver(const WorkbenchEnvironment& environment) {
    return ClaudeCodeExecutableResolver(environment.variables,
                                        ClaudeCodeExecutableResolver::defaultKnownLocations(environment.homeDirectory));
}

// Members are initialised in the order the class declares them, whatever the order written here.
// The clock, both adapters and compatibleModelClient must therefore be declared ahead of the
// members that read them, and sliceRunExecutor ahead of workflow, which shares that same executor.
// The arguments are moved from, so later initialisers must read the members, such as codexAdapter,
// and not arguments.codexAdapter.
WorkbenchServices::WorkbenchServices(WorkbenchServiceArguments arguments, const WorkbenchEnvironment& environment,
                                     const WorkbenchPlatform& platform)
    : clock(platform.clock),
      codexAdapter(std::move(arguments.codexAdapter)),
      claudeCodeAdapter(std::move(arguments.claudeCodeAdapter)),
      compatibleModelClient(std::move(arguments.compatibleModelClient)),
      githubPullRequestAdapter(std::move(arguments.githubPullRequestAdapter)),
      projectCatalogReader(std::move(arguments.projectCatalogReader)),
      worktreeLifecycle(platform.makeProcessRunner(), SecretRedactor(), platform.clock),
      combinedReviewBuilder(platform.makeProcessRunner(), SecretRedactor(), platform.clock),
      diffPatchBuilder(platform.makeProcessRunner(), SecretRedactor(), UnifiedDiffParser()),
      diffFeedbackBuilder(SecretRedactor()),
      externalSessionSearchIndex(SecretRedactor()),
      supervisorCoordinator(SecretRedactor()),
      localPolicyEngine{SecretRedactor()},
      crossProjectCompletionGateEvaluator(platform.makeProcessRunner(), SecretRedactor(), platform.clock),
      projectInspector(platform.makeProcessRunner(), DocsGovernanceChecker(), platform.clock),
      credentialAvailable(credentialAvailability(platform.keychain)),
      capabilityPreflightRunner(
          preflightRunner(std::move(arguments.capabilityPreflightRunner), codexAdapter, environment, platform)),
      sliceRunExecutor(std::make_shared<SliceRunExecutor>(platform.makeProcessRunner(), codexAdapter, claudeCodeAdapter,
                                                          compatibleModelClient, DocsGovernanceChecker(),
                                                          MultiAgentCodingPlanner())),
      workflow(platform.makeProcessRunner(), codexAdapter, claudeCodeAdapter, DocsGovernanceChecker(),
               HarnessAdapter{sharedHarnessRoots()}, SecretRedactor(), ContextRanker(),
               MemorySessionRetriever(environment.inHome(".codex/memories"), environment.inHome(".codex/sessions"),
                                      SecretRedactor(), KnowledgeExcerptSelector(2, 3)),
               LocalSQLiteStore::ragIndexStoreOpener(), sliceRunExecutor),
      appServerRunner(std::move(arguments.appServerRunner)),
      claudeCodeSessionRunner(std::move(arguments.claudeCodeSessionRunner)),
      externalSessionRunnerFactory(std::move(arguments.externalSessionRunnerFactory)),
      externalClaudeSessionRunnerFactory(std::move(arguments.externalClaudeSessionRunnerFactory)) {
    // The built-in runners start no process until a turn streams; each factory call is a new runner.
    if (!appServerRunner) appServerRunner = std::make_shared<CodexAppServerRunner>(codexAdapter.codexPath(), clock);
    // A supplied runner is kept; the built-in one gets the adapter this object already holds, so
    // it must be made after the member initialisers have run.
    if (!claudeCodeSessionRunner) {
        claudeCodeSessionRunner = std::make_shared<ClaudeCodeSessionRunner>(claudeCodeAdapter, clock);
    }
    if (!externalSessionRunnerFactory) {
        // The path and clock are captured as the lambda's own values and not through this object,
        // so a copy of the factory does not depend on the services object staying alive.
        externalSessionRunnerFactory = [codexPath = codexAdapter.codexPath(), runnerClock = clock] {
            return std::make_shared<CodexAppServerRunner>(codexPath, runnerClock);
        };
    }
    if (!externalClaudeSessionRunnerFactory) {
        // Captures its own copy of the adapter for the same reason; runners from one factory share
        // the clock.
        externalClaudeSessionRunnerFactory = [adapter = claudeCodeAdapter, runnerClock = clock] {
            return std::make_shared<ClaudeCodeSessionRunner>(adapter, runnerClock);
        };
    }
}

}  // namespace tolvarine
