// What only a real X server shows as a user's desktop would: the fonts fontconfig picks and the colours
// icons are drawn in. These tests run under Xvfb in the C locale (the CTest test "interface_real_display",
// label "xvfb") and skip themselves on the offscreen platform.
#include "interface/AccountPreferencesToolbar.hpp"
#include "interface/SoftwareUpdateController.hpp"
#include "interface/StatusRow.hpp"
#include "interface/UserInterfacePreferences.hpp"
#include "interface/WorkbenchAppearance.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchLanguage.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchWindowEnvironment.hpp"

#include "ColourContrast.hpp"
#include "Settle.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/CurlCloudSyncTransport.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGlyphRun>
#include <QMenu>
#include <QMessageBox>
#include <QRawFont>
#include <QSettings>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

// Failures name the texts rather than their UTF-16 units.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace tolvarine;
using test::contrast;
using test::settle;
using test::TemporaryDirectory;

namespace {

class RealDisplayTest : public testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "needs an X server: the CTest test interface_real_display runs it under Xvfb";
        }
    }

    void savePicture(QWidget& widget, const QString& name) {
        const QDir output(QDir::current().filePath(QStringLiteral("screenshots")));
        QDir().mkpath(output.path());
        EXPECT_TRUE(widget.grab().save(output.filePath(name))) << name.toStdString();
    }

    TemporaryDirectory directory;
    QSettings settings{QString::fromStdString((directory.path() / "settings.ini").string()), QSettings::IniFormat};
    UserInterfacePreferences preferences{settings, [] { return std::string("en_US"); }};
};

// The font families a text is drawn with, in the widget's font.
QStringList familiesDrawing(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
    families.removeDuplicates();
    return families;
}

// Fontconfig picks among the CJK fonts by the system locale's language; in the C locale that gave the
// Japanese forms of the characters Chinese shares with Japanese (直, 复, 骨 are drawn differently).
TEST_F(RealDisplayTest, ChineseIsDrawnWithTheSimplifiedFormsInEveryWindowOutsideAChineseSystemLocale) {
    if (QLocale::system().name().startsWith(QLatin1String("zh"))) GTEST_SKIP() << "the system locale is Chinese";
    WorkbenchLanguage language(preferences);
    QWidget window;
    WorkbenchWindowEnvironment::follow(window, preferences);
    // Made before the language changes, with a font of its own (the row's smaller size).
    auto* row = new StatusRow("Status", "running", &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(row);
    auto* menu = new QMenu(&window);
    menu->addAction(QStringLiteral("直接复制骨架"));
    window.resize(320, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QFont systemFont = QApplication::font();

    preferences.setLanguage(UserInterfaceLanguage::simplifiedChinese);
    // The application's font reaches the widgets by posted events.
    QTest::qWait(20);
    EXPECT_EQ(row->value()->text(), "运行中");
    const QString sample = QStringLiteral("直接复制骨架：正在检查更新…");
    for (const QWidget* widget :
         {static_cast<QWidget*>(row->label()), static_cast<QWidget*>(row->value()), static_cast<QWidget*>(menu)}) {
        EXPECT_EQ(widget->font().families().value(0), WorkbenchLanguage::chineseFontFamily);
        EXPECT_EQ(familiesDrawing(sample, widget->font()), QStringList{WorkbenchLanguage::chineseFontFamily})
            << widget->metaObject()->className();
    }
    EXPECT_LT(row->value()->font().pointSizeF(), QApplication::font().pointSizeF()) << "the row keeps its size";
    row->setValue("直接复制骨架");
    QTest::qWait(20);
    savePicture(window, QStringLiteral("chinese-glyphs.png"));

    // A dialog is a window of its own: it draws with the same font, and Qt's own texts in it are Chinese.
    WorkbenchDialogs dialogs;
    dialogs.showFileDialog(&window,
                           {WorkbenchFileDialog::Kind::chooseFolder,
                            translatedText(window, "Choose a project for Tolvarine"),
                            translatedText(window, "Choose Project"),
                            QDir::tempPath(),
                            {},
                            {}},
                           [](std::optional<QString>) {});
    auto* dialog = window.findChild<QFileDialog*>(QStringLiteral("workbenchFileDialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->font().families().value(0), WorkbenchLanguage::chineseFontFamily);
    QTest::qWait(100);
    savePicture(*dialog, QStringLiteral("folder-dialog-zh-Hans.png"));
    dialog->reject();
    WorkbenchAlert alert;
    alert.title = translatedText(window, "Remove the clean worktree?");
    alert.message = translatedText(
        window,
        "Only the clean managed worktree directory is removed. The branch is retained and --force is never used.");
    alert.buttons = {translatedText(window, "Remove Worktree"), translatedText(window, "Cancel")};
    alert.defaultButton = 1;
    alert.escapeButton = 1;
    alert.destructiveButton = 0;
    dialogs.show(&window, alert, [](std::optional<int>) {});
    auto* box = window.findChild<QMessageBox*>(QStringLiteral("workbenchAlert"));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->font().families().value(0), WorkbenchLanguage::chineseFontFamily);
    savePicture(*box, QStringLiteral("alert-zh-Hans.png"));
    box->reject();

    preferences.setLanguage(UserInterfaceLanguage::english);
    QTest::qWait(20);
    EXPECT_EQ(QApplication::font(), systemFont);
    EXPECT_NE(row->value()->font().families().value(0), WorkbenchLanguage::chineseFontFamily);
}

// The contrast of an icon against what it is drawn on: the widget is drawn again with a transparent icon
// of the same size in its place, which shows what lies under every pixel of the icon.
double iconContrast(QWidget& widget, const std::function<void(const QIcon&)>& setIcon, const QIcon& icon) {
    setIcon(icon);
    const QImage withIcon = widget.grab().toImage();
    QPixmap transparent(64, 64);
    transparent.fill(Qt::transparent);
    setIcon(QIcon(transparent));
    const QImage withoutIcon = widget.grab().toImage();
    setIcon(icon);
    double highest = 1;
    for (int y = 0; y < withIcon.height(); ++y) {
        for (int x = 0; x < withIcon.width(); ++x) {
            if (withIcon.pixel(x, y) == withoutIcon.pixel(x, y)) continue;
            highest = std::max(highest, contrast(withIcon.pixelColor(x, y), withoutIcon.pixelColor(x, y)));
        }
    }
    return highest;
}

TEST_F(RealDisplayTest, IconsStandOutFromTheirButtonAndMenuInBothAppearances) {
    WorkbenchAppearance appearance(preferences);
    SoftwareUpdateController controller("https://updates.tolvarine.example/updates/latest.json",
                                        std::make_shared<CurlCloudSyncTransport>());
    QWidget window;
    auto* toolbar = new AccountPreferencesToolbar(preferences, controller, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(toolbar, 0, Qt::AlignLeft);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QMenu* menu = toolbar->menu();

    for (const auto choice : {UserInterfaceAppearance::dark, UserInterfaceAppearance::light}) {
        preferences.setAppearance(choice);
        // The application's palette reaches the widgets by posted events.
        ASSERT_TRUE(settle([&] {
            return toolbar->palette().color(QPalette::Button) == QApplication::palette().color(QPalette::Button);
        }));
        const std::string name(enumName(choice));
        const QIcon account = toolbar->icon();
        ASSERT_FALSE(account.isNull());
        EXPECT_GE(iconContrast(
                      *toolbar, [&](const QIcon& icon) { toolbar->setIcon(icon); }, account),
                  3.0)
            << "the account button, " << name;
        savePicture(*toolbar, QString::fromStdString("account-button-" + name + ".png"));

        menu->popup(window.mapToGlobal(QPoint(0, toolbar->height())));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        for (QAction* action : menu->actions()) {
            const QIcon icon = action->icon();
            if (icon.isNull()) continue;
            EXPECT_GE(iconContrast(
                          *menu, [&](const QIcon& shown) { action->setIcon(shown); }, icon),
                      3.0)
                << action->text().toStdString() << ", " << name;
        }
        savePicture(*menu, QString::fromStdString("account-menu-" + name + ".png"));
        menu->hide();
    }
    appearance.apply(UserInterfaceAppearance::system);
}

}  // namespace
