/*
 * Keeps the two interface preferences in QSettings as text, under one key each. Saving writes the
 * enum's name; loading hands the stored text, or nothing, to the persisted... functions, which
 * settle on a value.
 */
#include "interface/UserInterfacePreferenceStore.hpp"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace tolvarine {
namespace {

// The length goes along because a string_view need not end in a null character.
QString keyText(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

std::optional<std::string> storedText(const QSettings& defaults, std::string_view key) {
    // A key never written gives an invalid QVariant, so an absent value and one of another type
    // both come back as nullopt.
    const QVariant value = defaults.value(keyText(key));
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

void write(QSettings& defaults, std::string_view key, std::string_view raw) {
    defaults.setValue(keyText(key), keyText(raw));
    // Written through at once, so a choice survives a crash of the application.
    defaults.sync();
}

}  // namespace

UserInterfacePreferenceStore::UserInterfacePreferenceStore(QSettings& defaults) : m_defaults(defaults) {}

UserInterfacePreferenceSnapshot UserInterfacePreferenceStore::load() const {
    return UserInterfacePreferenceSnapshot{
        persistedUserInterfaceLanguage(storedText(m_defaults, languageDefaultsKey)),
        persistedUserInterfaceAppearance(storedText(m_defaults, appearanceDefaultsKey)),
    };
}

void UserInterfacePreferenceStore::save(UserInterfaceLanguage language) {
    write(m_defaults, languageDefaultsKey, enumName(language));
}

void UserInterfacePreferenceStore::save(UserInterfaceAppearance appearance) {
    write(m_defaults, appearanceDefaultsKey, enumName(appearance));
}

}  // namespace tolvarine
