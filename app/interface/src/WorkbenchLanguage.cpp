/*
 * Matches the application-wide font and Qt's own translator to the preferred locale, at
 * construction and on each localeChanged. Both paths run through apply, as does the destructor,
 * which returns the application to its English state.
 */
#include "interface/WorkbenchLanguage.hpp"

#include "interface/UserInterfaceLanguage.hpp"
#include "interface/UserInterfacePreferences.hpp"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace tolvarine {

WorkbenchLanguage::WorkbenchLanguage(UserInterfacePreferences& preferences, QObject* parent)
    : QObject(parent), m_systemFont(QApplication::font()), m_qtTranslator(new QTranslator(this)) {
    // Without Qt's translations installed, Qt's texts stay English; nothing else changes.
    m_qtTranslationLoaded =
        m_qtTranslator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    apply(preferences.locale());
    connect(&preferences, &UserInterfacePreferences::localeChanged, this,
            [this, &preferences] { apply(preferences.locale()); });
}

WorkbenchLanguage::~WorkbenchLanguage() {
    // Once the application object is gone, there is nothing left to restore.
    if (QCoreApplication::instance() != nullptr) apply("en");
}

void WorkbenchLanguage::apply(const std::string& localeIdentifier) {
    const bool chinese = isSimplifiedChineseLocale(localeIdentifier);
    // Starting from the font captured at construction keeps repeated switches from stacking
    // families, and lets a non-Chinese locale restore it.
    QFont font = m_systemFont;
    if (chinese) {
        QStringList families = m_systemFont.families();
        if (families.isEmpty()) families.append(m_systemFont.family());
        families.prepend(QString::fromLatin1(chineseFontFamily));
        // The first occurrence is kept, so the Chinese family stays in front even where the system
        // font lists it too.
        families.removeDuplicates();
        font.setFamilies(families);
    }
    if (QApplication::font() != font) QApplication::setFont(font);
    // Acts only on a real switch, so a repeated Chinese locale never installs the translator
    // twice.
    if (m_qtTranslationLoaded && chinese != m_qtTranslatorInstalled) {
        if (chinese) {
            QCoreApplication::installTranslator(m_qtTranslator);
        } else {
            QCoreApplication::removeTranslator(m_qtTranslator);
        }
        m_qtTranslatorInstalled = chinese;
    }
}

}  // namespace tolvarine
