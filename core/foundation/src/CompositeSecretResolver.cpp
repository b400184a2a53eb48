/*
 * Looks a secret up in a list of resolvers, in order, and returns the first value found. The
 * standard list puts the environment before the keychain, so a value in the environment wins over
 * a stored one.
 */
#include "foundation/CompositeSecretResolver.hpp"

#include "foundation/EnvironmentSecretResolver.hpp"

namespace tolvarine {

CompositeSecretResolver CompositeSecretResolver::standard(std::shared_ptr<const KeychainSecretStore> keychain,
                                                          std::map<std::string, std::string> environment) {
    std::vector<std::shared_ptr<const SecretResolving>> resolvers;
    resolvers.push_back(std::make_shared<const EnvironmentSecretResolver>(std::move(environment)));
    if (keychain) resolvers.push_back(std::move(keychain));
    return CompositeSecretResolver(std::move(resolvers));
}

CompositeSecretResolver CompositeSecretResolver::standard(std::shared_ptr<const KeychainSecretStore> keychain) {
    return standard(std::move(keychain), EnvironmentSecretResolver::processEnvironment());
}

std::optional<std::string> CompositeSecretResolver::resolve(const SecretReference& reference) const {
    if (reference.isNone()) return std::nullopt;
    for (const auto& resolver : m_resolvers) {
        if (!resolver) continue;
        // Only nullopt moves on to the next resolver: an empty string counts as found, and an
        // exception ends the search.
        if (auto value = resolver->resolve(reference)) return value;
    }
    return std::nullopt;
}

}  // namespace tolvarine
