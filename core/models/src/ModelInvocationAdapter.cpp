#include "models/ModelInvocationAdapter.hpp"

#include "foundation/TolvarineError.hpp"
#include "foundation/Url.hpp"
#include "models/CredentialAvailability.hpp"
#include "models/ModelBindingResolver.hpp"

#include <utility>

namespace tolvarine {
namespace {

[[noreturn]] void fail(std::string message) {
    throw TolvarineError::commandFailed(std::move(message));
}

}  // namespace

std::string ModelInvocationAdapter::credentialMissingMessage(ModelProvider provider) {
    return "Model credential is missing for " + std::string(enumName(provider)) + ".";
}

ModelInvocationRequest ModelInvocationAdapter::request(AgentRole role, const ModelRoute& route, std::string prompt,
                                                       const std::optional<ContextPack>& contextPack,
                                                       const std::optional<UserModelEndpoint>& endpoint) const {
    ModelInvocationRequest out;
    out.id = Uuid::random();
    out.role = role;
    out.prompt = std::move(prompt);
    if (endpoint) {
        out.secretReference = endpoint->credentialReference;
        out.provider = endpoint->provider;
        out.modelID = endpoint->modelID;
    } else {
        out.secretReference = route.requiredEnvironment.empty()
                                  ? SecretReference::none()
                                  : SecretReference::environment(route.requiredEnvironment.front());
        out.provider = route.provider;
        out.modelID = route.modelID;
    }
    if (contextPack) {
        out.context.reserve(contextPack->evidence.size());
        for (const auto& item : contextPack->evidence) out.context.push_back(item.title + ": " + item.excerpt);
    }
    out.endpoint = endpoint;
    return out;
}

ResolvedSecret ModelInvocationAdapter::secretStatus(const ModelInvocationRequest& request) const {
    if (request.secretReference.isNone())
        return {request.secretReference, SecretResolutionStatus::notRequired, std::nullopt};
    const auto value = secretResolver ? secretResolver->resolve(request.secretReference) : std::nullopt;
    if (!value) return {request.secretReference, SecretResolutionStatus::missing, std::nullopt};
    return {request.secretReference, SecretResolutionStatus::available, redactedPreview(*value)};
}

HTTPRequest ModelInvocationAdapter::buildOpenAICompatibleURLRequest(const ModelInvocationRequest& request) const {
    const auto& endpoint = request.endpoint;
    if (!endpoint || !endpoint->chatCompletionsURL) fail(std::string(endpointNotAllowed));
    const auto url = Url::parse(*endpoint->chatCompletionsURL);
    if (!url || !ModelBindingResolver::isAllowedEndpoint(*url)) fail(std::string(endpointNotAllowed));

    HTTPRequest out;
    out.method = "POST";
    out.url = url->text();
    out.timeoutSeconds = timeoutSeconds;
    out.headers.emplace_back("Content-Type", "application/json");
    if (request.secretReference.isNone()) {
        if (!ModelBindingResolver::isLoopback(*url)) fail(std::string(remoteRequiresCredential));
    } else {
        const auto credential = secretResolver ? secretResolver->resolve(request.secretReference) : std::nullopt;
        if (!credential || !isUsableCredentialValue(*credential)) fail(credentialMissingMessage(request.provider));
        out.headers.emplace_back("Authorization", "Bearer " + *credential);
    }

    std::string userContent = request.prompt;
    for (const auto& line : request.context) userContent += "\n\n" + line;
    Json body = Json::object();
    body["model"] = request.modelID;
    body["messages"] = Json::array({
        Json{{"role", "system"},
             {"content",
              "You are " + std::string(enumName(request.role)) + ". Use only provided context when possible."}},
        Json{{"role", "user"}, {"content", std::move(userContent)}},
    });
    out.body = json::dump(body);
    return out;
}

}  // namespace tolvarine
