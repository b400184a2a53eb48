// Sends one non-streaming chat-completions request to a compatible-API model target and returns the
// assistant's answer: the only way the workbench talks to such endpoints for agent work.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/KeychainSecretStore.hpp"
#include "foundation/SecretResolving.hpp"
#include "models/ModelTarget.hpp"
#include "models/OpenAICompatibleMessage.hpp"
#include "models/OpenAICompatibleTransport.hpp"

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct OpenAICompatibleClient {
    static constexpr double timeoutSeconds = 120;
    static constexpr std::size_t maximumResponseBytes = 1'048'576;

    static constexpr std::string_view endpointNotAllowed = "The compatible API endpoint is unavailable or not allowed.";
    static constexpr std::string_view remoteRequiresCredential =
        "A remote compatible API requires a credential reference.";
    static constexpr std::string_view credentialUnavailable = "The selected model credential is unavailable.";
    static constexpr std::string_view noAssistantContent = "The compatible API returned no assistant content.";

    /// Sends the request (shared, stateless).
    std::shared_ptr<OpenAICompatibleTransport> transport;
    /// Turns the target's credential reference into its value at call time (shared, read-only).
    std::shared_ptr<const SecretResolving> secretResolver;

    /// The libcurl transport with the environment as it is now, then `keychain`.
    static OpenAICompatibleClient standard(std::shared_ptr<const KeychainSecretStore> keychain);

    /// The system message that opens every request: "You are <role> Tolvarine agent. Follow the supplied
    /// project policy and context boundaries.".
    static std::string systemMessage(AgentRole role);

    /// Sends the system message followed by `messages` (oldest first) to the target's chat-completions
    /// address and returns the first choice's content, trimmed and never empty. Reads only the target's
    /// backend, address, credential reference and model id. Every check runs before anything is sent:
    /// a target that is not compatible-API or whose address is absent, unparsable or not allowed (HTTPS,
    /// or plain HTTP to a loopback host) throws `endpointNotAllowed`; no credential named off loopback
    /// throws `remoteRequiresCredential`; a named credential that resolves to nothing, to the empty text
    /// or to a value holding a line break or NUL (which could not travel in a header) throws
    /// `credentialUnavailable`. Then the transport's errors pass on unchanged, a body that is not the
    /// expected JSON throws JsonDecodeError, and no choice or blank content throws `noAssistantContent`,
    /// all as TolvarineError::commandFailed where they are the client's own. The credential value
    /// appears only in the Authorization header.
    std::string invoke(const ModelTarget& target, AgentRole role, const std::vector<OpenAICompatibleMessage>& messages,
                       std::stop_token stopToken = {}) const;
};

}  // namespace tolvarine
