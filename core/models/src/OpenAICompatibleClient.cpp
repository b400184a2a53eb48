/*
 * Sends one chat request to an OpenAI-compatible endpoint and returns the trimmed text of the
 * first choice. invoke checks the address, then the credential, and only then builds the body and
 * calls the transport. Its own refusals are thrown through fail, so a returned text is never
 * empty.
 */
#include "models/OpenAICompatibleClient.hpp"

#include "foundation/CompositeSecretResolver.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"
#include "foundation/Url.hpp"
#include "models/CredentialAvailability.hpp"
#include "models/CurlOpenAICompatibleTransport.hpp"
#include "models/ModelBindingResolver.hpp"

#include <utility>

namespace tolvarine {
namespace {

[[noreturn]] void fail(std::string_view message) {
    throw TolvarineError::commandFailed(std::string(message));
}

// Only the shape the answer is read through: every choice must carry a whole message, even though
// only the first is used.
struct Choice {
    OpenAICompatibleMessage message;
};

void from_json(const Json& in, Choice& choice) {
    choice.message = json::required<OpenAICompatibleMessage>(in, "message");
}

}  // namespace

OpenAICompatibleClient OpenAICompatibleClient::standard(std::shared_ptr<const KeychainSecretStore> keychain) {
    return {std::make_shared<CurlOpenAICompatibleTransport>(),
            std::make_shared<CompositeSecretResolver>(CompositeSecretResolver::standard(std::move(keychain)))};
}

std::string OpenAICompatibleClient::systemMessage(AgentRole role) {
    return "You are " + std::string(enumName(role)) +
           " Tolvarine agent. Follow the supplied project policy and context boundaries.";
}

std::string OpenAICompatibleClient::invoke(const ModelTarget& target, AgentRole role,
                                           const std::vector<OpenAICompatibleMessage>& messages,
                                           std::stop_token stopToken) const {
    if (target.backend != ModelExecutionBackend::openAICompatible || !target.chatCompletionsURL)
        fail(endpointNotAllowed);
    const auto url = Url::parse(*target.chatCompletionsURL);
    // The address is checked before the credential is looked up, so no secret is resolved for an
    // endpoint that is not allowed.
    if (!url || !ModelBindingResolver::isAllowedEndpoint(*url)) fail(endpointNotAllowed);

    HTTPRequest request;
    request.method = "POST";
    // Sends the text of the parsed address, the one that was just checked, and not the stored
    // string.
    request.url = url->text();
    request.headers.emplace_back("Content-Type", "application/json");
    if (target.credentialReference.isNone()) {
        // Only a loopback address may go without a credential.
        if (!ModelBindingResolver::isLoopback(*url)) fail(remoteRequiresCredential);
    } else {
        // A client without a resolver ends in the same failure as a secret that cannot be found.
        const auto credential = secretResolver ? secretResolver->resolve(target.credentialReference) : std::nullopt;
        if (!credential || !isUsableCredentialValue(*credential)) fail(credentialUnavailable);
        request.headers.emplace_back("Authorization", "Bearer " + *credential);
    }

    Json body = Json::object();
    body["model"] = target.modelID;
    Json wireMessages = Json::array();
    // The role's system message goes first, ahead of all the caller's messages.
    wireMessages.push_back(json::encode(OpenAICompatibleMessage{"system", systemMessage(role)}));
    for (const auto& message : messages) wireMessages.push_back(json::encode(message));
    body["messages"] = std::move(wireMessages);
    // The reply is parsed below as a single JSON document, so streaming must stay off.
    body["stream"] = false;
    request.body = json::dump(body);
    request.timeoutSeconds = timeoutSeconds;

    const std::string answer = transport->send(request, timeoutSeconds, maximumResponseBytes, std::move(stopToken));
    const auto choices = json::required<std::vector<Choice>>(json::parse(answer), "choices");
    if (choices.empty()) fail(noAssistantContent);
    // Content made up only of whitespace is treated as no answer.
    std::string content = trimmed(choices.front().message.content);
    if (content.empty()) fail(noAssistantContent);
    return content;
}

}  // namespace tolvarine
