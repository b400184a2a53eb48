// Asks a list of resolvers in order; the first present answer wins.
#pragma once

#include "foundation/KeychainSecretStore.hpp"
#include "foundation/SecretResolving.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvarine {

class CompositeSecretResolver final : public SecretResolving {
public:
    explicit CompositeSecretResolver(std::vector<std::shared_ptr<const SecretResolving>> resolvers)
        : m_resolvers(std::move(resolvers)) {}

    /// The standard chain: the environment (by default a snapshot of the process environment taken now),
    /// then the keychain.
    static CompositeSecretResolver standard(std::shared_ptr<const KeychainSecretStore> keychain,
                                            std::map<std::string, std::string> environment);
    static CompositeSecretResolver standard(std::shared_ptr<const KeychainSecretStore> keychain);

    /// Nothing for a `none` reference (no resolver is asked). Otherwise the first present answer, the
    /// empty text included; each resolver is asked at most once and none after the one that answered.
    std::optional<std::string> resolve(const SecretReference& reference) const override;

    const std::vector<std::shared_ptr<const SecretResolving>>& resolvers() const { return m_resolvers; }

private:
    std::vector<std::shared_ptr<const SecretResolving>> m_resolvers;
};

}  // namespace tolvarine
