// The services a state hub is built with and that its builder may choose: the two agent adapters, the
// live runners and runner factories (absent: the hub builds its own), the compatible model client, the
// project catalog reader, the capability preflight runner (absent: the hub builds its own) and the GitHub
// adapter. `standard` prepares what the application starts with.
#pragma once

#include "capabilities/TaskCapabilityPreflightRunner.hpp"
#include "claude/ClaudeCodeAdapter.hpp"
#include "claude/ClaudeCodeSessionStreaming.hpp"
#include "codex/CodexAppServerStreaming.hpp"
#include "codex/CodexPersistentSessionStreaming.hpp"
#include "codex/DelegatedCodexAdapter.hpp"
#include "foundation/ExternalProjectCatalogReader.hpp"
#include "models/OpenAICompatibleClient.hpp"
#include "review/GitHubPullRequestAdapter.hpp"

#include <functional>
#include <memory>

namespace tolvarine {

struct WorkbenchEnvironment;
struct WorkbenchPlatform;

struct WorkbenchServiceArguments {
    using CodexSessionRunnerFactory = std::function<std::shared_ptr<CodexPersistentSessionStreaming>()>;
    using ClaudeSessionRunnerFactory = std::function<std::shared_ptr<ClaudeCodeSessionStreaming>()>;

    DelegatedCodexAdapter codexAdapter;
    ClaudeCodeAdapter claudeCodeAdapter;
    std::shared_ptr<CodexAppServerStreaming> appServerRunner;
    std::shared_ptr<ClaudeCodeSessionStreaming> claudeCodeSessionRunner;
    CodexSessionRunnerFactory externalSessionRunnerFactory;
    ClaudeSessionRunnerFactory externalClaudeSessionRunnerFactory;
    OpenAICompatibleClient compatibleModelClient;
    ExternalProjectCatalogReader projectCatalogReader;
    std::shared_ptr<const TaskCapabilityPreflightRunner> capabilityPreflightRunner;
    GitHubPullRequestAdapter githubPullRequestAdapter;

    /// What the application starts with: the Codex adapter on the program its resolver finds (the
    /// environment's `TOLVARINE_CODEX_PATH`, `PATH`, the usual folders) with the home folder's ".codex",
    /// the Claude Code adapter likewise, no runners, factories or preflight runner of its own, the
    /// compatible client over the platform's transport with the environment then the keychain as its
    /// credentials, the catalog of the home folder's agent files, and the GitHub adapter on the `git` and
    /// `gh` found on the environment's `PATH`. Each adapter gets a process runner of its own. Starts nothing.
    static WorkbenchServiceArguments standard(const WorkbenchEnvironment& environment,
                                              const WorkbenchPlatform& platform);
};

}  // namespace tolvarine
