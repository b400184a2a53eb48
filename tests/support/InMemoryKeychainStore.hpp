// A keychain held in memory, for tests that must not touch the desktop keyring.
#pragma once

#include "foundation/KeychainSecretStore.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace tolvarine::test {

/// Not final: a test's keychain can wrap one of its reads (to hold it, or note who made it).
class InMemoryKeychainStore : public KeychainSecretStore {
public:
    std::optional<std::string> resolve(const SecretReference& reference) const override;
    Lookup lookup(std::string_view service, std::string_view account) const override;
    AddOutcome addIfAbsent(std::string_view value, std::string_view service, std::string_view account) override;
    bool save(std::string_view value, std::string_view service, std::string_view account) override;
    bool deleteItem(std::string_view service, std::string_view account) override;

    /// Stores raw bytes, which need not be UTF-8 (as another program may have written them).
    void saveBytes(std::string bytes, std::string_view service, std::string_view account);

    /// While locked, as a locked keyring whose unlock prompt is dismissed: every read is unreadable and
    /// every write fails, and the items stay as they are.
    void setLocked(bool locked);
    /// Writes (saves, adds and deletions) made so far, whether or not they succeeded.
    int writeCount() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_items;
    bool m_locked = false;
    int m_writes = 0;
};

}  // namespace tolvarine::test
