/*
 * Builds the default arguments for constructing WorkbenchServices, with variables and home paths
 * from the environment and process runners, transport, keychain and clock from the platform. The
 * null pointers and empty braces mark what is not supplied here; the WorkbenchServices constructor
 * puts built-in runners and factories where it finds none.
 */
#include "state/WorkbenchServiceArguments.hpp"

#include "foundation/CompositeSecretResolver.hpp"
#include "models/CurlOpenAICompatibleTransport.hpp"
#include "state/WorkbenchEnvironment.hpp"
#include "state/WorkbenchPlatform.hpp"
#include "state/WorkbenchServices.hpp"

namespace tolvarine {

WorkbenchServiceArguments WorkbenchServiceArguments::standard(const WorkbenchEnvironment& environment,
                                                              const WorkbenchPlatform& platform) {
    const auto& variables = environment.variables;
    // Values are matched by position, so their order must follow the declaration. The Codex
    // adapter takes the dereferenced clock, so platform.clock must not be null.
    return WorkbenchServiceArguments{
        DelegatedCodexAdapter(std::nullopt, environment.inHome(".codex"), platform.makeProcessRunner(),
                              WorkbenchServices::codexResolver(environment), *platform.clock),
        ClaudeCodeAdapter(std::nullopt, platform.makeProcessRunner(),
                          WorkbenchServices::claudeCodeResolver(environment), platform.clock),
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
        GitHubPullRequestAdapter::withProgramsFrom(variables, platform.makeProcessRunner(), platform.clock),
    };
}

}  // namespace tolvarine
