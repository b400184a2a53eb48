/*
 * Builds user-defined model endpoints from arguments or from stored JSON and brings both to the
 * same shape. Either path falls back to the provider's implied backend, derives the chat
 * completions URL from the base URL when none is given, accepts a bare environment variable name
 * in place of a credential reference, and keeps the context window at 1 or more. A record without
 * an id gets one from its written JSON, so the writer's keys and the reader's defaults both feed
 * into identity.
 */
#include "models/UserModelEndpoint.hpp"

#include "foundation/Text.hpp"
#include "foundation/Url.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

// A stored record without an id is read again on every fetch: a random id would make it a new endpoint
// each time (role bindings to it break, a save adds a second row). Its content names it instead.
Uuid derivedIdentifier(const UserModelEndpoint& endpoint) {
    Json content;
    to_json(content, endpoint);
    // The id field holds nothing read from the record at this point, so it must not influence the
    // derived one.
    content.erase("id");
    // Sorted keys make the text independent of member order. Changing what the writer emits
    // changes the ids derived here, and two records with the same content share one id.
    return Uuid::nameBased("UserModelEndpoint\x1f" + json::dumpSorted(content));
}

}  // namespace

UserModelEndpoint UserModelEndpoint::make(Arguments arguments) {
    UserModelEndpoint endpoint;
    endpoint.id = arguments.id;
    endpoint.provider = arguments.provider;
    endpoint.executionBackend = arguments.executionBackend.value_or(impliedExecutionBackend(arguments.provider));
    endpoint.displayName = std::move(arguments.displayName);
    endpoint.modelID = std::move(arguments.modelID);
    // An explicit URL wins over the derived one. The base URL is read here, so it may only be
    // moved out afterwards.
    endpoint.chatCompletionsURL = arguments.chatCompletionsURL ? std::move(arguments.chatCompletionsURL)
                                                               : normalizedChatCompletionsURL(arguments.baseURL);
    endpoint.baseURL = std::move(arguments.baseURL);
    if (arguments.credentialReference) {
        endpoint.credentialReference = std::move(*arguments.credentialReference);
    } else {
        endpoint.setCredentialEnv(std::move(arguments.credentialEnv));
    }
    endpoint.reasoningEffort = arguments.reasoningEffort;
    endpoint.contextWindowTokens = std::max<std::int64_t>(arguments.contextWindowTokens, 1);
    endpoint.costTier = arguments.costTier;
    endpoint.latencyTier = arguments.latencyTier;
    endpoint.enabled = arguments.enabled;
    endpoint.notes = std::move(arguments.notes);
    return endpoint;
}

std::optional<std::string> UserModelEndpoint::credentialEnv() const {
    if (const auto* environment = credentialReference.asEnvironment()) return environment->name;
    return std::nullopt;
}

void UserModelEndpoint::setCredentialEnv(std::optional<std::string> name) {
    // No name clears the credential, even when it was a keychain reference before.
    credentialReference = name ? SecretReference::environment(std::move(*name)) : SecretReference::none();
}

SecretReference UserModelEndpoint::workbenchKeychainCredential() const {
    return SecretReference::keychain(std::string(keychainService), lowercased(id.text()));
}

std::string UserModelEndpoint::targetID() const {
    // Depends on the id alone, so renaming the endpoint or changing its model leaves this text as
    // it was.
    return "custom:" + lowercased(id.text());
}

std::optional<std::string> UserModelEndpoint::normalizedChatCompletionsURL(const std::optional<std::string>& baseURL) {
    if (!baseURL) return std::nullopt;
    const std::string text = trimmed(*baseURL);
    if (text.empty()) return std::nullopt;
    const auto url = Url::parse(text);
    if (!url) return std::nullopt;

    const std::string_view path = url->path();
    const auto first = path.find_first_not_of('/');
    // Outer slashes are dropped for the comparisons only: "/v1/" is compared as "v1", and a path
    // that is empty or all slashes as empty text.
    const std::string_view trimmedPath = first == std::string_view::npos
                                             ? std::string_view()
                                             : path.substr(first, path.find_last_not_of('/') - first + 1);
    if (endsWith(trimmedPath, "chat/completions")) return url->text();

    // "/v1/" becomes "/v1/chat/completions", "/api" becomes "/api/v1/chat/completions", and an
    // empty path becomes "/v1/chat/completions".
    const std::string_view component = endsWith(trimmedPath, "v1") ? "chat/completions" : "v1/chat/completions";
    std::string newPath(path);
    if (!endsWith(newPath, "/")) newPath += '/';
    newPath += component;
    return url->withPath(newPath);
}

void to_json(Json& out, const UserModelEndpoint& endpoint) {
    out = Json::object();
    out["id"] = endpoint.id;
    out["provider"] = endpoint.provider;
    out["executionBackend"] = endpoint.executionBackend;
    out["displayName"] = endpoint.displayName;
    out["modelID"] = endpoint.modelID;
    json::setOptional(out, "baseURL", endpoint.baseURL);
    json::setOptional(out, "chatCompletionsURL", endpoint.chatCompletionsURL);
    to_json(out["credentialReference"], endpoint.credentialReference);
    out["reasoningEffort"] = endpoint.reasoningEffort;
    out["contextWindowTokens"] = endpoint.contextWindowTokens;
    out["costTier"] = endpoint.costTier;
    out["latencyTier"] = endpoint.latencyTier;
    out["enabled"] = endpoint.enabled;
    out["notes"] = endpoint.notes;
}

void from_json(const Json& in, UserModelEndpoint& endpoint) {
    const auto id = json::optional<Uuid>(in, "id");
    endpoint.provider = json::required<ModelProvider>(in, "provider");
    endpoint.executionBackend = json::valueOr(in, "executionBackend", impliedExecutionBackend(endpoint.provider));
    endpoint.displayName = json::required<std::string>(in, "displayName");
    endpoint.modelID = json::required<std::string>(in, "modelID");
    endpoint.baseURL = json::optional<std::string>(in, "baseURL");
    endpoint.chatCompletionsURL = json::optional<std::string>(in, "chatCompletionsURL");
    if (!endpoint.chatCompletionsURL) {
        endpoint.chatCompletionsURL = UserModelEndpoint::normalizedChatCompletionsURL(endpoint.baseURL);
    }
    // The "credentialEnv" key counts only when there is no credential reference; the writer does
    // not emit it.
    if (auto reference = json::optional<SecretReference>(in, "credentialReference")) {
        endpoint.credentialReference = std::move(*reference);
    } else {
        endpoint.setCredentialEnv(json::optional<std::string>(in, "credentialEnv"));
    }
    endpoint.reasoningEffort = json::valueOr(in, "reasoningEffort", ReasoningEffort::medium);
    // A missing window becomes 12000, and a stored 0 or negative number becomes 1.
    endpoint.contextWindowTokens =
        std::max<std::int64_t>(json::valueOr<std::int64_t>(in, "contextWindowTokens", 12000), 1);
    endpoint.costTier = json::valueOr(in, "costTier", ModelCostTier::medium);
    endpoint.latencyTier = json::valueOr(in, "latencyTier", ModelLatencyTier::balanced);
    endpoint.enabled = json::valueOr(in, "enabled", true);
    endpoint.notes = json::valueOr<std::string>(in, "notes", "");
    // Has to stay last: the derived id is computed from the fields and defaults set above, so a
    // record that omits "enabled" and one that stores true get the same id if the rest agrees.
    endpoint.id = id ? *id : derivedIdentifier(endpoint);
}

}  // namespace tolvarine
