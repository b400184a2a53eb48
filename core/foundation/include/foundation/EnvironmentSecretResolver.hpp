// Answers environment references from a snapshot of the environment taken at construction.
#pragma once

#include "foundation/SecretResolving.hpp"

#include <map>
#include <string>

namespace tolvarine {

class EnvironmentSecretResolver final : public SecretResolving {
public:
    explicit EnvironmentSecretResolver(std::map<std::string, std::string> environment)
        : m_environment(std::move(environment)) {}

    /// A snapshot of the current process environment.
    static std::map<std::string, std::string> processEnvironment();

    /// The variable's value exactly as stored; nothing for other references, an unset variable or an
    /// empty value.
    std::optional<std::string> resolve(const SecretReference& reference) const override;

    const std::map<std::string, std::string>& environment() const { return m_environment; }

private:
    std::map<std::string, std::string> m_environment;
};

}  // namespace tolvarine
