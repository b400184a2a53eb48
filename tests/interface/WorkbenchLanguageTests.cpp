/*
 * Checks that a language change at run time swaps both the application font and the texts of Qt's
 * own controls. One test feeds UserInterfacePreferences from a temporary INI file, keeps a
 * WorkbenchLanguage alive in an inner scope and, after each setLanguage, reads
 * QApplication::font() and the Cancel button of a real file dialog. The font belongs to the whole
 * application, so it is saved before the language object exists and compared again once that
 * object is gone.
 */
#include "interface/UserInterfacePreferences.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchLanguage.hpp"
#include "interface/WorkbenchWindowEnvironment.hpp"

#include "Settle.hpp"
#include "TemporaryDirectory.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvarine;
using test::settle;
using test::TemporaryDirectory;

namespace {

// The font every window draws with, and the texts of Qt's own controls (here a file dialog's), follow the
// interface language; English gives the application its own font back, and so does the end of the object.
TEST(WorkbenchLanguageTests, ChineseComesWithItsFontAndQtsOwnTextsAndEnglishGivesThemBack) {
    TemporaryDirectory directory;
    QSettings settings(QString::fromStdString((directory.path() / "settings.ini").string()), QSettings::IniFormat);
    UserInterfacePreferences preferences(settings, [] { return std::string("en_US"); });
    QWidget window;
    WorkbenchWindowEnvironment::follow(window, preferences);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    WorkbenchDialogs dialogs;
    const QFont systemFont = QApplication::font();
    {
        WorkbenchLanguage language(preferences);
        // The settings file is new and the locale callback says en_US, so creating the object must
        // not touch the font yet.
        EXPECT_EQ(QApplication::font(), systemFont);
        struct Case {
            UserInterfaceLanguage language;
            bool chinese;
            QString cancel;
        };
        const Case cases[] = {
            {UserInterfaceLanguage::simplifiedChinese, true, QStringLiteral("取消")},
            {UserInterfaceLanguage::english, false, QStringLiteral("Cancel")},
            {UserInterfaceLanguage::simplifiedChinese, true, QStringLiteral("取消")},
        };
        for (const auto& c : cases) {
            preferences.setLanguage(c.language);
            const QFont font = QApplication::font();
            EXPECT_EQ(font.families().value(0) == QLatin1String(WorkbenchLanguage::chineseFontFamily), c.chinese);
            // Without the Chinese family in front, the rest must be the system's list, so a second
            // switch to Chinese may not add the family twice.
            EXPECT_EQ(font.families().mid(c.chinese ? 1 : 0), systemFont.families());
            EXPECT_EQ(font.pointSizeF(), systemFont.pointSizeF());

            // The outer optional says that the callback ran, the inner one carries the path, so a
            // cancel without a path still ends the wait.
            std::optional<std::optional<QString>> chosen;
            dialogs.showFileDialog(&window,
                                   {WorkbenchFileDialog::Kind::saveFile,
                                    QStringLiteral("Export Safe JSONL"),
                                    {},
                                    QString::fromStdString(directory.string()),
                                    {},
                                    {}},
                                   [&](std::optional<QString> path) { chosen = std::move(path); });
            auto* dialog = window.findChild<QFileDialog*>(QStringLiteral("workbenchFileDialog"));
            ASSERT_NE(dialog, nullptr);
            QPushButton* cancel = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
            ASSERT_NE(cancel, nullptr);
            EXPECT_TRUE(cancel->text().contains(c.cancel)) << cancel->text().toStdString();
            cancel->click();
            ASSERT_TRUE(settle([&] { return chosen.has_value(); }));
            // The old dialog must be gone before the next round, or findChild could return it with
            // the previous language's button.
            ASSERT_TRUE(settle([&] { return window.findChild<QFileDialog*>() == nullptr; }));
        }
    }
    EXPECT_EQ(QApplication::font(), systemFont);
}

}  // namespace
