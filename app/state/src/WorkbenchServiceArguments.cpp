#include "state/WorkbenchServiceArguments.hpp"

#include "claude/ClaudeCodeExecutableResolver.hpp"
#include "codex/CodexExecutableResolver.hpp"
#include "foundation/CompositeSecretResolver.hpp"
#include "models/CurlOpenAICompatibleTransport.hpp"
#include "state/WorkbenchEnvironment.hpp"
#include "state/WorkbenchPlatform.hpp"
#include "state/WorkbenchServices.hpp"

namespace tolvarine {

WorkbenchServiceArguments WorkbenchServiceArguments::standard(const WorkbenchEnvironment& environment,
                                                              const WorkbenchPlatform& platform) {
    const auto& variables = environment.variables;
    return WorkbenchServiceArguments{
        DelegatedCodexAdapter(std::nullopt, environment.inHome(".codex"), platform.makeProcessRunner(),
                              CodexExecutableResolver(variables), *platform.clock),
        ClaudeCodeAdapter(std::nullopt, platform.makeProcessRunner(), ClaudeCodeExecutableResolver(variables),
                          platform.clock),
        nullptr,
        nullptr,
        {},
        {},
        OpenAICompatibleClient{
            std::make_shared<CurlOpenAICompatibleTransport>(platform.httpTransport),
            std::make_shared<CompositeSecretResolver>(CompositeSecretResolver::standard(platform.keychain, variables)),
        },
        ExternalProjectCatalogReader::inHomeFolder(environment.homeDirectory),
        nullptr,
        GitHubPullRequestAdapter(platform.makeProcessRunner(), WorkbenchServices::gitExecutablePath(variables),
                                 GitHubPullRequestAdapter::defaultGitHubCLIPath(variables), platform.clock),
    };
}

}  // namespace tolvarine
