// Where a project's state database lives, and the one-time move of a database that older builds kept
// inside the project folder.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvarine {

struct LocalStateStoreMigrationResult {
    /// Path of the durable database file (always the durable location, also when nothing was moved).
    std::string databaseURL;
    /// True only when this call moved a legacy database.
    bool migratedLegacyStore = false;

    friend bool operator==(const LocalStateStoreMigrationResult&, const LocalStateStoreMigrationResult&) = default;
};

class LocalStateStoreLocatorError : public std::runtime_error {
public:
    enum class Kind { applicationSupportUnavailable, conflictingStores };

    explicit LocalStateStoreLocatorError(Kind kind);
    static std::string description(Kind kind);

    Kind kind() const { return m_kind; }

    friend bool operator==(const LocalStateStoreLocatorError& left, const LocalStateStoreLocatorError& right) {
        return left.m_kind == right.m_kind;
    }

private:
    Kind m_kind;
};

class LocalStateStoreLocator {
public:
    /// The durable database of the project, `<root>/Tolvarine/projects/<identifier>/tolvarine.sqlite`.
    /// When it is absent and the project still holds a legacy store at
    /// `<project>/.build/tolvarine-state/tolvarine.sqlite` (a regular file, not a link or a device), the
    /// legacy store and its companion files are copied there, validated by opening the copy as a store,
    /// and then removed from the project.
    ///
    /// `applicationSupportRoot` is the folder under which "Tolvarine" lives; when absent it is
    /// defaultApplicationSupportRoot(). Throws LocalStateStoreLocatorError (no root; both stores exist),
    /// std::filesystem::filesystem_error from the file system, or any error of the validating open. A
    /// failed move leaves the legacy store intact and no durable copy behind.
    LocalStateStoreMigrationResult prepareDatabase(
        std::string_view projectPath, std::optional<std::string> applicationSupportRoot = std::nullopt) const;

    /// 64 lowercase hexadecimal characters: SHA-256 of the resolved project path (standardised, symbolic
    /// links resolved, no trailing slash).
    static std::string projectIdentifier(std::string_view projectPath);

    /// `$XDG_DATA_HOME` when it is an absolute path, else `~/.local/share`; nothing when neither is known.
    static std::optional<std::string> defaultApplicationSupportRoot();
};

}  // namespace tolvarine

template <>
struct std::hash<tolvarine::LocalStateStoreMigrationResult> {
    std::size_t operator()(const tolvarine::LocalStateStoreMigrationResult& result) const noexcept {
        return std::hash<std::string>{}(result.databaseURL) * 31 + (result.migratedLegacyStore ? 1 : 0);
    }
};
