/*
 * Tells whether a credential is available from a snapshot of environment variables and recorded
 * keychain answers. The functions returned by availability keep the snapshot they were made with,
 * so record and forget put a new one in its place and never change the shared one. unanswered
 * lists the keychain references still to be looked up, and record takes in the results.
 */
#include "state/CredentialAnswers.hpp"

#include <algorithm>

namespace tolvarine {

CredentialAnswers::CredentialAnswers(std::map<std::string, std::string> environment)
    : m_snapshot(std::make_shared<const Snapshot>(Snapshot{std::move(environment), {}})) {}

// An empty result means not known yet, which only a keychain reference can give; a missing
// environment variable is a definite false.
std::optional<bool> CredentialAnswers::answer(const Snapshot& snapshot, const SecretReference& reference) {
    if (reference.isNone()) return true;
    if (const auto* variable = reference.asEnvironment()) {
        const auto found = snapshot.environment.find(variable->name);
        return found != snapshot.environment.end() && isUsableCredentialValue(found->second);
    }
    const auto* item = reference.asKeychain();
    const auto found = snapshot.keychain.find(KeychainItem{item->service, item->account});
    if (found == snapshot.keychain.end()) return std::nullopt;
    return found->second;
}

CredentialAvailability CredentialAnswers::availability() const {
    return [snapshot = m_snapshot](const SecretReference& reference) {
        // An unknown keychain item counts as unavailable here, whereas the overload below asks its
        // lookup.
        return answer(*snapshot, reference).value_or(false);
    };
}

CredentialAvailability CredentialAnswers::availability(CredentialAvailability lookup) const {
    return [snapshot = m_snapshot, lookup = std::move(lookup)](const SecretReference& reference) {
        if (const auto known = answer(*snapshot, reference)) return *known;
        return credentialIsAvailable(lookup, reference);
    };
}

std::vector<SecretReference> CredentialAnswers::unanswered(const std::vector<UserModelEndpoint>& endpoints) const {
    std::vector<SecretReference> references;
    for (const auto& endpoint : endpoints) {
        const auto& reference = endpoint.credentialReference;
        // Tests whether there is an answer, not what it says: an item recorded as unavailable is
        // not listed again.
        if (!reference.asKeychain() || answer(*m_snapshot, reference)) continue;
        if (std::find(references.begin(), references.end(), reference) == references.end()) {
            references.push_back(reference);
        }
    }
    return references;
}

void CredentialAnswers::record(const std::vector<std::pair<SecretReference, bool>>& answers) {
    auto next = std::make_shared<Snapshot>(*m_snapshot);
    for (const auto& [reference, available] : answers) {
        if (const auto* item = reference.asKeychain())
            next->keychain[KeychainItem{item->service, item->account}] = available;
    }
    m_snapshot = std::move(next);
}

void CredentialAnswers::forget() {
    if (m_snapshot->keychain.empty()) return;
    m_snapshot = std::make_shared<const Snapshot>(Snapshot{m_snapshot->environment, {}});
}

}  // namespace tolvarine
