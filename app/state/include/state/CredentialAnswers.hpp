// Whether the credentials of model endpoints can be had now, answered from a cache so that model selection
// and binding resolution never ask the keyring on the GUI thread: the keyring is a D-Bus service that may
// be slow or prompt, and these answers are read on every route refresh and binding.
#pragma once

#include "foundation/SecretReference.hpp"
#include "models/CredentialAvailability.hpp"
#include "models/UserModelEndpoint.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolvarine {

/// A value on the GUI thread; the checks it hands out read a snapshot and may be used on any thread.
class CredentialAnswers {
public:
    /// Environment references are answered from `environment` (the hub's, read at launch).
    explicit CredentialAnswers(std::map<std::string, std::string> environment = {});

    /// The answers as a credential check: `none` is available, an environment reference when its variable
    /// holds a usable value, a keychain reference only when a lookup answered yes. The snapshot is taken
    /// now; later answers do not reach a check already handed out.
    CredentialAvailability availability() const;

    /// The same, asking `lookup` (off the GUI thread only) for a keychain reference not answered yet.
    CredentialAvailability availability(CredentialAvailability lookup) const;

    /// The keychain references of `endpoints` without an answer, each once, in endpoint order.
    std::vector<SecretReference> unanswered(const std::vector<UserModelEndpoint>& endpoints) const;

    /// Keeps the answers of a lookup.
    void record(const std::vector<std::pair<SecretReference, bool>>& answers);

    /// Forgets every keychain answer: the keyring's items may have changed since.
    void forget();

    /// Whether both hold the very same answers: no answer was recorded or forgotten between them. For
    /// caches of what was judged from the answers.
    bool isSameSnapshotAs(const CredentialAnswers& other) const { return m_snapshot == other.m_snapshot; }

private:
    using KeychainItem = std::pair<std::string, std::string>;
    struct Snapshot {
        std::map<std::string, std::string> environment;
        std::map<KeychainItem, bool> keychain;
    };

    static std::optional<bool> answer(const Snapshot& snapshot, const SecretReference& reference);

    std::shared_ptr<const Snapshot> m_snapshot;
};

}  // namespace tolvarine
