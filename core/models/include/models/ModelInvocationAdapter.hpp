// Turns a built-in route, optionally overridden by a user endpoint, into a model invocation request;
// reports whether the request's credential can be resolved; and builds, without sending, the HTTP
// request it would make to its custom endpoint.
#pragma once

#include "context/ContextPack.hpp"
#include "foundation/AgentRole.hpp"
#include "foundation/HTTPRequest.hpp"
#include "foundation/ResolvedSecret.hpp"
#include "foundation/SecretResolving.hpp"
#include "models/ModelInvocationRequest.hpp"
#include "models/ModelRoute.hpp"
#include "models/UserModelEndpoint.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

struct ModelInvocationAdapter {
    static constexpr double timeoutSeconds = 60;
    static constexpr std::string_view endpointNotAllowed =
        "Custom model endpoint needs an allowed Chat Completions URL before provider invocation.";
    static constexpr std::string_view remoteRequiresCredential =
        "A remote compatible API requires a credential reference.";

    /// Resolves credential references for `secretStatus` and `buildOpenAICompatibleURLRequest`.
    std::shared_ptr<const SecretResolving> secretResolver;

    /// A request with a fresh id. Provider, model id and credential reference come from the endpoint when
    /// one is given, else from the route (the credential then names the route's first required
    /// environment variable, or none). One context line per evidence item of the pack: "<title>: <excerpt>",
    /// nothing cut or filtered. Never fails and touches no credential.
    ModelInvocationRequest request(AgentRole role, const ModelRoute& route, std::string prompt,
                                   const std::optional<ContextPack>& contextPack = std::nullopt,
                                   const std::optional<UserModelEndpoint>& endpoint = std::nullopt) const;

    /// `notRequired` for no reference (the resolver is not asked), else `available` with a masked preview
    /// when the resolver answers (even with the empty text), `missing` when it does not. Never fails.
    ResolvedSecret secretStatus(const ModelInvocationRequest& request) const;

    /// The POST the request would make to its endpoint's chat-completions address, with a 60-second
    /// time-out and the body {"model":…,"messages":[system, user]}, the user message carrying the prompt
    /// and the context lines separated by blank lines. Throws TolvarineError::commandFailed with
    /// `endpointNotAllowed` (no endpoint, no address, or one that is not allowed: checked first),
    /// `remoteRequiresCredential` (no credential named, host not loopback), or "Model credential is missing
    /// for <provider>." (nothing usable resolved: absent, empty, or holding a line break or NUL). Sends
    /// nothing.
    HTTPRequest buildOpenAICompatibleURLRequest(const ModelInvocationRequest& request) const;

    static std::string credentialMissingMessage(ModelProvider provider);
};

}  // namespace tolvarine
