/*
 * Answers environment references to secrets from a map of variables. processEnvironment builds
 * such a map from the running process, while resolve looks names up in m_environment rather than
 * asking getenv.
 */
#include "foundation/EnvironmentSecretResolver.hpp"

#include <unistd.h>

#include <cstring>

namespace tolvarine {

std::map<std::string, std::string> EnvironmentSecretResolver::processEnvironment() {
    std::map<std::string, std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* text = *entry;
        const char* equals = std::strchr(text, '=');
        if (equals == nullptr || equals == text) continue;
        // The first occurrence wins, as getenv would answer.
        out.emplace(std::string(text, equals), std::string(equals + 1));
    }
    return out;
}

std::optional<std::string> EnvironmentSecretResolver::resolve(const SecretReference& reference) const {
    const auto* environment = reference.asEnvironment();
    if (environment == nullptr) return std::nullopt;
    const auto found = m_environment.find(environment->name);
    // A variable set to an empty string counts as not set, so no caller receives an empty secret.
    if (found == m_environment.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

}  // namespace tolvarine
