// Keeps the two interface choices in the user's settings under their fixed keys.
#pragma once

#include "interface/UserInterfacePreferenceSnapshot.hpp"

#include <string_view>

class QSettings;

namespace tolvarine {

class UserInterfacePreferenceStore {
public:
    static constexpr std::string_view languageDefaultsKey = "Tolvarine.interfaceLanguage";
    static constexpr std::string_view appearanceDefaultsKey = "Tolvarine.interfaceAppearance";

    /// The settings must outlive the store.
    explicit UserInterfacePreferenceStore(QSettings& defaults);

    /// A missing entry, an entry that is not text and any text but an exact raw value read as `system`.
    UserInterfacePreferenceSnapshot load() const;
    /// Writes the raw value under its key at once ("system" too: the entry is never removed). Failed
    /// writes are not reported.
    void save(UserInterfaceLanguage language);
    void save(UserInterfaceAppearance appearance);

private:
    QSettings& m_defaults;
};

}  // namespace tolvarine
