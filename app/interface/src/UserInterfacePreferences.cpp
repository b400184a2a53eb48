#include "interface/UserInterfacePreferences.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>

namespace tolvarine {

UserInterfacePreferences::UserInterfacePreferences(QSettings& defaults, SystemLocaleSource systemLocale,
                                                   QObject* parent)
    : QObject(parent), m_store(defaults), m_systemLocaleSource(std::move(systemLocale)) {
    const auto snapshot = m_store.load();
    m_language = snapshot.language;
    m_appearance = snapshot.appearance;
    m_systemLocale = m_systemLocaleSource();
    // Linux has no notification of a changed system locale of its own; the application is told with a
    // LocaleChange event (as the platform integration sends it where there is one), which ends with this
    // object.
    if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
}

std::string UserInterfacePreferences::locale() const {
    return resolvedLocale(m_language, m_systemLocale);
}

void UserInterfacePreferences::setLanguage(UserInterfaceLanguage language) {
    m_language = language;
    emit languageChanged(language);
    emit localeChanged();
    m_store.save(language);
}

void UserInterfacePreferences::setAppearance(UserInterfaceAppearance appearance) {
    m_appearance = appearance;
    emit appearanceChanged(appearance);
    m_store.save(appearance);
}

void UserInterfacePreferences::refreshSystemLocale() {
    std::string current = m_systemLocaleSource();
    if (current == m_systemLocale) return;
    m_systemLocale = std::move(current);
    emit systemLocaleChanged();
    emit localeChanged();
}

bool UserInterfacePreferences::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange) refreshSystemLocale();
    return QObject::eventFilter(watched, event);
}

QLocale qtLocale(const std::string& identifier) {
    return QLocale(QString::fromStdString(identifier));
}

std::string localeIdentifier(const QLocale& locale) {
    // The BCP 47 name keeps a script that differs from the territory's usual one ("zh-Hans-HK"), which
    // the short name ("zh_HK") would lose.
    return locale.bcp47Name().toStdString();
}

}  // namespace tolvarine
