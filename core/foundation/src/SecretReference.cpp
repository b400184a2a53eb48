/*
 * Converts a secret reference to and from a JSON object with one key naming the case and a nested
 * object holding that case's fields. Writing tests the reference for each case in turn, and
 * reading first finds the single known key, then builds the reference from the payload beneath it.
 */
#include "foundation/SecretReference.hpp"

#include <array>

namespace tolvarine {

namespace {

constexpr std::array<std::string_view, 3> caseKeys{"environment", "keychain", "none"};

}  // namespace

void to_json(Json& out, const SecretReference& reference) {
    out = Json::object();
    if (const auto* environment = reference.asEnvironment()) {
        // A reference to a variable called TOKEN becomes {"environment":{"_0":"TOKEN"}}.
        out["environment"] = Json{{"_0", environment->name}};
    } else if (const auto* keychain = reference.asKeychain()) {
        out["keychain"] = Json{{"service", keychain->service}, {"account", keychain->account}};
    } else {
        out["none"] = Json::object();
    }
}

void from_json(const Json& in, SecretReference& reference) {
    json::requireObject(in);
    std::string_view found;
    int count = 0;
    for (auto key : caseKeys) {
        if (json::member(in, key) != nullptr) {
            found = key;
            ++count;
        }
    }
    // Only the known keys are counted, so an unrelated extra key is ignored, while
    // {"none":{},"keychain":{}} counts 2 and is rejected.
    if (count != 1) throw JsonDecodeError("Invalid number of keys found, expected one.");

    // The count check guarantees that found names a present member, so this pointer is not null.
    const Json& payload = *json::member(in, found);
    try {
        json::requireObject(payload);
        if (found == "environment") {
            reference = SecretReference::environment(json::required<std::string>(payload, "_0"));
        } else if (found == "keychain") {
            reference = SecretReference::keychain(json::required<std::string>(payload, "service"),
                                                  json::required<std::string>(payload, "account"));
        } else {
            reference = SecretReference::none();
        }
    } catch (const JsonDecodeError& error) {
        throw error.under(found);
    }
}

}  // namespace tolvarine
