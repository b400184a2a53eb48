// Where a credential lives (an environment variable, a keyring item, or nowhere), never the value.
#pragma once

#include "foundation/Json.hpp"

#include <string>
#include <variant>

namespace tolvarine {

struct SecretReference {
    /// The value of the environment variable of that name.
    struct Environment {
        std::string name;
        friend bool operator==(const Environment&, const Environment&) = default;
    };
    /// The data of the generic-password item with that service and account.
    struct Keychain {
        std::string service;
        std::string account;
        friend bool operator==(const Keychain&, const Keychain&) = default;
    };
    /// No credential is needed.
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };

    std::variant<Environment, Keychain, None> value = None{};

    static SecretReference environment(std::string name) { return {Environment{std::move(name)}}; }
    static SecretReference keychain(std::string service, std::string account) {
        return {Keychain{std::move(service), std::move(account)}};
    }
    static SecretReference none() { return {None{}}; }

    const Environment* asEnvironment() const { return std::get_if<Environment>(&value); }
    const Keychain* asKeychain() const { return std::get_if<Keychain>(&value); }
    bool isNone() const { return std::holds_alternative<None>(value); }

    friend bool operator==(const SecretReference&, const SecretReference&) = default;
};

/// {"environment":{"_0":name}}, {"keychain":{"service":…,"account":…}} or {"none":{}}. Decoding requires
/// exactly one of the three keys (others are ignored) and fails with "Invalid number of keys found,
/// expected one." otherwise.
void to_json(Json& out, const SecretReference& reference);
void from_json(const Json& in, SecretReference& reference);

}  // namespace tolvarine
