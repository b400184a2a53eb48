// Applies the interface language to what every window shares, dialogs and menus included:
// - the font: Chinese text is drawn with the simplified forms. Fontconfig chooses among the CJK fonts by
//   the system locale's language, so outside a Chinese system locale Qt would draw the interface's Chinese
//   with the Japanese forms of the characters they share;
// - Qt's own texts (a file dialog's, a text field's menu), where Qt has a Chinese translation of them.
#pragma once

#include <QFont>
#include <QObject>

#include <string>

class QTranslator;

namespace tolvarine {

class UserInterfacePreferences;

class WorkbenchLanguage : public QObject {
    Q_OBJECT

public:
    /// The font that comes first while the interface is Chinese (scripts/setup installs it).
    static constexpr const char* chineseFontFamily = "Noto Sans CJK SC";

    /// Applies the preferences' locale at once and again on every change. Requires a QApplication.
    explicit WorkbenchLanguage(UserInterfacePreferences& preferences, QObject* parent = nullptr);
    /// Gives the application back its own font and Qt's English texts.
    ~WorkbenchLanguage() override;

    void apply(const std::string& localeIdentifier);

private:
    QFont m_systemFont;
    QTranslator* m_qtTranslator;
    bool m_qtTranslationLoaded = false;
    bool m_qtTranslatorInstalled = false;
};

}  // namespace tolvarine
