// The application's one preferences object: the chosen language and appearance, published to the views
// and saved on every change, and the system locale, followed while the language follows the system.
#pragma once

#include "interface/SystemLocale.hpp"
#include "interface/UserInterfacePreferenceStore.hpp"

#include <QObject>

#include <functional>
#include <string>

class QLocale;

namespace tolvarine {

class UserInterfacePreferences : public QObject {
    Q_OBJECT

public:
    using SystemLocaleSource = std::function<std::string()>;

    /// Loads the stored choices (without saving them again) and reads the system locale from
    /// `systemLocale`, again whenever the application is told that the locale changed. Lives on the GUI
    /// thread; the settings must outlive it.
    explicit UserInterfacePreferences(QSettings& defaults, SystemLocaleSource systemLocale = defaultSystemLocale,
                                      QObject* parent = nullptr);

    UserInterfaceLanguage language() const { return m_language; }
    UserInterfaceAppearance appearance() const { return m_appearance; }
    const std::string& systemLocale() const { return m_systemLocale; }
    /// The locale identifier every window shows its texts in: the system's while following it, else
    /// "zh-Hans" or "en".
    std::string locale() const;

    /// Publish, then save; also when the value did not change.
    void setLanguage(UserInterfaceLanguage language);
    void setAppearance(UserInterfaceAppearance appearance);

    /// Reads the system locale again and publishes it when it changed.
    void refreshSystemLocale();

    static std::string defaultSystemLocale() { return systemLocaleIdentifier(); }

signals:
    void languageChanged(tolvarine::UserInterfaceLanguage language);
    void appearanceChanged(tolvarine::UserInterfaceAppearance appearance);
    void systemLocaleChanged();
    /// The effective locale may have changed (a new language or a new system locale).
    void localeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UserInterfacePreferenceStore m_store;
    SystemLocaleSource m_systemLocaleSource;
    UserInterfaceLanguage m_language;
    UserInterfaceAppearance m_appearance;
    std::string m_systemLocale;
};

/// The Qt locale of an identifier such as "zh-Hans" or "zh_CN", and back. The interface's Chinese rule
/// gives the same answer for both.
QLocale qtLocale(const std::string& identifier);
std::string localeIdentifier(const QLocale& locale);

}  // namespace tolvarine
