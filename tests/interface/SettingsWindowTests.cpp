/*
 * Drives the settings form and the account menu through one shared preferences object and checks
 * what comes out in the settings file, the visible texts, the application palette and the update
 * alert. A choice made in either control goes to the preferences, and the other control and the
 * window are then read back. Locale, server answers and alert answers are supplied by the tests,
 * so those that depend on them set them before triggering the action or refresh that uses them.
 * Texts are compared straight after a choice, whereas widget palettes and network results are
 * waited for. The alert texts are also tested alone, without a window.
 */
#include "interface/AccountPreferencesToolbar.hpp"
#include "interface/SoftwareUpdateAlert.hpp"
#include "interface/SoftwareUpdateController.hpp"
#include "interface/SoftwareUpdatePolicy.hpp"
#include "interface/UserInterfacePreferences.hpp"
#include "interface/UserInterfaceSettingsView.hpp"
#include "interface/WorkbenchAppearance.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchWindowEnvironment.hpp"

#include "LoopbackHTTPServer.hpp"
#include "Settle.hpp"
#include "TemporaryDirectory.hpp"
#include "UpdateManifests.hpp"
#include "foundation/CurlCloudSyncTransport.hpp"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QFrame>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace tolvarine;
using test::availableManifest;
using test::CannedHTTPResponse;
using test::LoopbackHTTPServer;
using test::settle;
using test::TemporaryDirectory;

namespace {

using namespace std::chrono_literals;

// A settings window as the application builds it: the settings form and the account menu over one
// preferences object kept in a settings file of the test's own, the window's locale following it, the
// appearance applied to the application, the update check against a loopback server.
class SettingsWindowTest : public testing::Test {
protected:
    // The order of the initialisers follows the order of the members: the server and the settings
    // must exist before the controller and the preferences that take them, and those before the
    // form and the toolbar built on them.
    SettingsWindowTest()
        : server([this](const auto&) {
              CannedHTTPResponse response;
              response.body = availableManifest();
              // Read for every request, so a test can set serverDelay after the fixture is built
              // and still slow down the next answer.
              response.delay = serverDelay;
              return response;
          }),
          settings(QString::fromStdString((directory.path() / "settings.ini").string()), QSettings::IniFormat),
          preferences(settings, [this] { return systemLocale; }),
          appearance(preferences),
          controller(server.url("/updates/latest.json"), std::make_shared<CurlCloudSyncTransport>()),
          view(new UserInterfaceSettingsView(preferences, &window)),
          toolbar(new AccountPreferencesToolbar(preferences, controller, &window)) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(toolbar, 0, Qt::AlignRight);
        layout->addWidget(view);
        WorkbenchWindowEnvironment::follow(window, preferences);
        // The download address is collected in opened instead of being handed to a browser, so a
        // test can wait for it and compare it.
        SoftwareUpdateAlert::follow(controller, window, dialogs, [this](const QUrl& url) { opened.push_back(url); });
        window.resize(640, 320);
        window.show();
        // EXPECT rather than ASSERT, because a fatal GoogleTest assertion returns from the
        // function and cannot be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The palette belongs to the application and outlives the fixture, so a test that ends in dark
    // would colour the next one. The body runs before the members are destroyed, so appearance can
    // still be used here.
    ~SettingsWindowTest() override { appearance.apply(UserInterfaceAppearance::system); }

    // Reads through a second QSettings on the same file, so the answer does not come from the
    // preferences object under test. Qt shows changes made by one QSettings object to others on
    // that file in the same process at once. A missing key gives an empty text.
    QString stored(const char* key) {
        QSettings reread(settings.fileName(), QSettings::IniFormat);
        return reread.value(QString::fromLatin1(key)).toString();
    }
    // Finds an action by its object name, which does not change with the language as its text
    // does. An unknown name gives null, and the callers use the result unchecked. The name
    // "system" occurs in both menus, so the menu to search has to be given.
    QAction* option(QMenu* menu, const char* name) { return menu->findChild<QAction*>(QString::fromLatin1(name)); }
    QString languageShown() { return view->languagePicker()->comboBox()->currentText(); }

    // Declared before the server, whose handler reads it, so it is still alive while the server is
    // being destroyed.
    std::chrono::milliseconds serverDelay{0};
    // What the preferences are told the system locale is. Assigning to it notifies nobody; a test
    // calls refreshSystemLocale() afterwards.
    std::string systemLocale = "en_US";
    LoopbackHTTPServer server;
    TemporaryDirectory directory;
    QSettings settings;
    UserInterfacePreferences preferences;
    WorkbenchAppearance appearance;
    SoftwareUpdateController controller;
    WorkbenchDialogs dialogs;
    std::vector<QUrl> opened;
    // Parent of the form and the toolbar, which it deletes. Being declared after the preferences,
    // controller and dialogs, it is destroyed before them, so its children never outlast the
    // objects they refer to.
    QWidget window;
    UserInterfaceSettingsView* view;
    AccountPreferencesToolbar* toolbar;
};

TEST_F(SettingsWindowTest, TheMenuAndTheFormEditOnePreferenceAndStayInStep) {
    // The menu's title with its access key, as the menu bar's have theirs.
    EXPECT_EQ(toolbar->text(), "&Account");
    EXPECT_EQ(toolbar->accessibleName(), "Account");
    EXPECT_EQ(languageShown(), "Follow System");
    EXPECT_TRUE(option(toolbar->languageMenu(), "system")->isChecked());

    // trigger() acts as a click on the entry would, without the menu having to be opened.
    option(toolbar->languageMenu(), "zh-Hans")->trigger();
    EXPECT_EQ(preferences.language(), UserInterfaceLanguage::simplifiedChinese);
    EXPECT_EQ(stored("Tolvarine.interfaceLanguage"), "zh-Hans");
    EXPECT_TRUE(option(toolbar->languageMenu(), "zh-Hans")->isChecked());
    EXPECT_FALSE(option(toolbar->languageMenu(), "system")->isChecked());
    // Every text of the window switched at once.
    EXPECT_EQ(languageShown(), "简体中文");
    EXPECT_EQ(view->languagePicker()->label()->text(), "语言");
    EXPECT_EQ(view->appearancePicker()->label()->text(), "外观");
    EXPECT_EQ(toolbar->text(), "账户(&A)");
    EXPECT_EQ(toolbar->accessibleName(), "账户");
    // The menu's entries with their access keys, in parentheses after the words.
    EXPECT_EQ(toolbar->languageMenu()->title(), "语言(&L)");
    EXPECT_EQ(toolbar->appearanceMenu()->title(), "外观(&A)");
    QStringList titles;
    for (QAction* action : toolbar->languageMenu()->actions()) titles << action->text();
    for (QAction* action : toolbar->appearanceMenu()->actions()) titles << action->text();
    // The language entries come first, then the appearance entries. An access key only has to be
    // unique within its own menu, so F and its text may appear in both.
    EXPECT_EQ(titles,
              (QStringList{"跟随系统(&F)", "简体中文(&S)", "English(&E)", "跟随系统(&F)", "浅色(&L)", "深色(&D)"}));
    EXPECT_EQ(toolbar->updateAction()->text(), "检查更新(&C)…");

    // The form's picker, chosen with the keyboard, moves the menu's check mark.
    auto* combo = view->languagePicker()->comboBox();
    combo->setFocus();
    // One step down from Simplified Chinese lands on English, the entry after it.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(preferences.language(), UserInterfaceLanguage::english);
    EXPECT_TRUE(option(toolbar->languageMenu(), "en")->isChecked());
    EXPECT_EQ(stored("Tolvarine.interfaceLanguage"), "en");
    EXPECT_EQ(toolbar->text(), "&Account");
    EXPECT_EQ(languageShown(), "English");

    // Choosing the current option again saves it again and changes nothing visible.
    settings.remove("Tolvarine.interfaceLanguage");
    settings.sync();
    // With the key removed, stored() would return an empty text, so reading "en" afterwards proves
    // that this trigger wrote it although English was already the language.
    option(toolbar->languageMenu(), "en")->trigger();
    EXPECT_EQ(stored("Tolvarine.interfaceLanguage"), "en");
    EXPECT_TRUE(option(toolbar->languageMenu(), "en")->isChecked());
    EXPECT_EQ(languageShown(), "English");
}

// First the system is followed and a change of its locale changes the texts; then a language is
// chosen outright and a further change of locale must leave them alone.
TEST_F(SettingsWindowTest, FollowingTheSystemTracksItsLocale) {
    EXPECT_EQ(view->languagePicker()->label()->text(), "Language");
    systemLocale = "zh_CN";
    preferences.refreshSystemLocale();
    EXPECT_EQ(view->languagePicker()->label()->text(), "语言");
    option(toolbar->languageMenu(), "en")->trigger();
    EXPECT_EQ(view->languagePicker()->label()->text(), "Language");
    // Differs from the earlier zh_CN, so the refresh does have a new locale to see and the
    // unchanged English label is due to the explicit choice.
    systemLocale = "zh_SG";
    preferences.refreshSystemLocale();
    EXPECT_EQ(view->languagePicker()->label()->text(), "Language");
}

TEST_F(SettingsWindowTest, AppearanceSwitchesThePaletteAndFollowSystemGivesItBack) {
    // Taken before any choice is made, as the colour that following the system must bring back at
    // the end.
    const QColor systemWindow = QApplication::palette().color(QPalette::Window);
    option(toolbar->appearanceMenu(), "dark")->trigger();
    EXPECT_EQ(stored("Tolvarine.interfaceAppearance"), "dark");
    // Lightness runs from 0 for black to 255 for white; below 80 counts as dark here and above 200
    // as light.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 80);
    // The application's palette has changed already, but the window may receive it only when
    // events are processed, hence the wait.
    EXPECT_TRUE(settle([&] { return window.palette().color(QPalette::Window).lightness() < 80; }));
    EXPECT_EQ(view->appearancePicker()->currentValue(), static_cast<int>(UserInterfaceAppearance::dark));
    option(toolbar->appearanceMenu(), "light")->trigger();
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 200);
    option(toolbar->appearanceMenu(), "system")->trigger();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), systemWindow);
}

TEST_F(SettingsWindowTest, TheUpdateEntryIsDisabledWhileACheckRunsAndTheOutcomeOffersTheDownload) {
    // Holds the answer back long enough for the checks below to see the entry while the request is
    // still running.
    serverDelay = 300ms;
    preferences.setLanguage(UserInterfaceLanguage::simplifiedChinese);
    // The answer is the index of a button, and 0 is the download button in the list checked below.
    // It is set before the check starts, since the alert takes it as soon as it is shown.
    dialogs.setNextAnswer(0);
    toolbar->updateAction()->trigger();
    EXPECT_EQ(toolbar->updateAction()->text(), "正在检查更新(&C)…");
    EXPECT_FALSE(toolbar->updateAction()->isEnabled());
    // A second trigger during the check must not start another request; the count of one request
    // below proves it.
    toolbar->updateAction()->trigger();
    // Opening the address is the last step after the response, the alert and its answer, so once
    // it has happened the earlier results can be checked without further waiting.
    ASSERT_TRUE(settle([&] { return !opened.empty(); }));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(toolbar->updateAction()->text(), "检查更新(&C)…");
    EXPECT_TRUE(toolbar->updateAction()->isEnabled());
    ASSERT_EQ(dialogs.shownAlerts().size(), 1u);
    const auto& alert = dialogs.shownAlerts().front();
    EXPECT_EQ(alert.title, "有可用更新");
    EXPECT_EQ(alert.message, "Tolvarine v0.38.0（81）已可用。当前版本是 v0.37.8 (80)。");
    EXPECT_EQ(alert.buttons, (std::vector<QString>{"下载更新", "稍后"}));
    // The expected address is read from the same manifest the server sends, so the two cannot
    // drift apart.
    EXPECT_EQ(opened.front().toString().toStdString(),
              json::parse(availableManifest())["downloadURL"].get<std::string>());
    EXPECT_FALSE(controller.result()) << "the shown outcome is cleared";

    // "Later" opens nothing.
    preferences.setLanguage(UserInterfaceLanguage::english);
    dialogs.setNextAnswer(1);
    toolbar->updateAction()->trigger();
    ASSERT_TRUE(settle([&] { return dialogs.shownAlerts().size() == 2; }));
    // No event marks that nothing was opened, so a wrongly opened address is given time to arrive
    // before the count is checked.
    QTest::qWait(20);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(dialogs.shownAlerts().back().title, "Update Available");
    EXPECT_EQ(dialogs.shownAlerts().back().message, "Tolvarine v0.38.0 (81) is available. You are using v0.37.8 (80).");
}

// Builds results by hand and asks for the alert's texts directly, with no server or window. Both
// forms of language name are passed, such as "zh-Hans" and "zh_CN", and must lead to the same
// language.
TEST(SoftwareUpdateAlertTests, UpToDateAndFailedAlertsInBothLanguages) {
    SoftwareUpdateManifest manifest;
    manifest.version = "0.37.8";
    manifest.build = 80;
    const SoftwareUpdateResult current{SoftwareUpdateResult::Kind::upToDate, manifest};
    const auto english = SoftwareUpdateAlert::alert(current, "en_US");
    EXPECT_EQ(english.title, "Tolvarine Is Up to Date");
    EXPECT_EQ(english.message, "Tolvarine v0.37.8 (80) is current. The update service reports v0.37.8 (80).");
    EXPECT_EQ(english.buttons, std::vector<QString>{"OK"});
    const auto chinese = SoftwareUpdateAlert::alert(current, "zh-Hans");
    EXPECT_EQ(chinese.title, "Tolvarine 已是最新版本");
    EXPECT_EQ(chinese.message, "当前安装的 Tolvarine v0.37.8 (80) 已是最新版本。更新服务报告 v0.37.8（80）。");
    EXPECT_EQ(chinese.buttons, std::vector<QString>{"好"});
    // A default-constructed result carries no manifest details from the test and must read as a
    // failed check.
    const auto failed = SoftwareUpdateAlert::alert(SoftwareUpdateResult{}, "zh_CN");
    EXPECT_EQ(failed.title, "无法检查更新");
    EXPECT_EQ(failed.message, "无法连接更新服务或返回的数据无效，请稍后重试。");
    EXPECT_EQ(failed.icon, WorkbenchAlert::Icon::warning);
    EXPECT_EQ(SoftwareUpdateAlert::alert(SoftwareUpdateResult{}, "en").message,
              "The update service could not be reached or returned invalid data. Try again later.");

    // A build without an update service says so, and not to try again later.
    const SoftwareUpdateResult none{SoftwareUpdateResult::Kind::noUpdateService, std::nullopt};
    const auto noService = SoftwareUpdateAlert::alert(none, "en_US");
    EXPECT_EQ(noService.title, "No Update Service");
    EXPECT_EQ(noService.message, "This build of Tolvarine has no update service, so it cannot check for updates.");
    EXPECT_EQ(noService.buttons, std::vector<QString>{"OK"});
    const auto chineseNoService = SoftwareUpdateAlert::alert(none, "zh-Hans");
    EXPECT_EQ(chineseNoService.title, "没有更新服务");
    EXPECT_EQ(chineseNoService.message, "此版本的 Tolvarine 没有更新服务，因此无法检查更新。");
}

// Averages the lightness of all pixels on the scale of 0 to 255: an image half black and half
// white gives 127.5. The image must not be empty, as the sum is divided by the number of pixels.
double meanLightness(const QImage& image) {
    double total = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) total += image.pixelColor(x, y).lightness();
    }
    return total / (image.width() * image.height());
}

// Counts the pixels of a widget's area that differ from the background: glyphs were drawn there.
int inkPixels(const QImage& image, const QRect& area, const QColor& background) {
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside the area, so the loops
    // include them: top 10 and height 20 give rows 10 to 29.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // The comparison is exact, so the blended pixels at the edges of smoothed glyphs count
            // too. The area must lie within the image.
            if (image.pixelColor(x, y) != background) ++count;
        }
    }
    return count;
}

// The settings window rendered in English and Chinese, light and dark, checked against what the form must
// show; the pictures are written beside the test for a person to look at.
TEST_F(SettingsWindowTest, RendersInBothLanguagesAndAppearances) {
    // Checked first because characters without a font may be drawn as boxes, which would count as
    // ink and let the checks below pass.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "no font covers Chinese (scripts/setup installs fonts-noto-cjk)";
    struct Case {
        UserInterfaceLanguage language;
        UserInterfaceAppearance appearance;
        // In the order compared below: language label, chosen language, appearance label, chosen
        // appearance.
        QStringList texts;
        bool dark;
    };
    const Case cases[] = {
        {UserInterfaceLanguage::english,
         UserInterfaceAppearance::light,
         {"Language", "English", "Appearance", "Light"},
         false},
        {UserInterfaceLanguage::english,
         UserInterfaceAppearance::dark,
         {"Language", "English", "Appearance", "Dark"},
         true},
        {UserInterfaceLanguage::simplifiedChinese,
         UserInterfaceAppearance::light,
         {"语言", "简体中文", "外观", "浅色"},
         false},
        {UserInterfaceLanguage::simplifiedChinese,
         UserInterfaceAppearance::dark,
         {"语言", "简体中文", "外观", "深色"},
         true},
    };
    const QDir output(QDir::current().filePath(QStringLiteral("screenshots")));
    // Saving does not create directories, so this one is made first; an existing one is fine.
    QDir().mkpath(output.path());
    for (const auto& c : cases) {
        preferences.setLanguage(c.language);
        preferences.setAppearance(c.appearance);
        // Lets the posted palette and layout events be handled, so the picture does not show the
        // previous case's state.
        QTest::qWait(20);
        // The names are passed as bare pointers, so they must end with a zero character.
        const QString name = QString::fromLatin1("settings-%1-%2.png")
                                 .arg(QString::fromLatin1(enumName(c.language).data()),
                                      QString::fromLatin1(enumName(c.appearance).data()));
        const QImage image = window.grab().toImage();
        ASSERT_TRUE(image.save(output.filePath(name))) << name.toStdString();

        auto* language = view->languagePicker();
        auto* appearancePicker = view->appearancePicker();
        EXPECT_EQ((QStringList{language->label()->text(), language->comboBox()->currentText(),
                               appearancePicker->label()->text(), appearancePicker->comboBox()->currentText()}),
                  c.texts)
            << name.toStdString();
        // The form: 440 wide, centred, the language row above the appearance row, each label leading its
        // picker and shown whole.
        EXPECT_EQ(view->form()->width(), UserInterfaceSettingsView::formWidth);
        const QRect form = view->form()->geometry();
        // One pixel is allowed for whole-number rounding: a form 440 wide at 80 in a view 600 wide
        // spans 80 to 519, so its centre is 299 while half the view is 300.
        EXPECT_LE(std::abs(form.center().x() - view->width() / 2), 1);
        EXPECT_LE(std::abs(form.center().y() - view->height() / 2), 1);
        EXPECT_LT(language->geometry().bottom(), appearancePicker->geometry().top());
        // The frame's border lies inside the form, so the row begins after both the border and the
        // padding.
        EXPECT_EQ(language->geometry().left(),
                  UserInterfaceSettingsView::formPadding + static_cast<QFrame*>(view->form())->frameWidth());
        for (auto* picker : {language, appearancePicker}) {
            EXPECT_LT(picker->label()->geometry().right(), picker->comboBox()->geometry().left());
            // A label narrower than its size hint would have its text cut off.
            EXPECT_GE(picker->label()->width(), picker->label()->sizeHint().width());
            // The picture shows the whole window while the label's position is relative to its
            // picker, so the corner is converted to window coordinates first.
            const QRect label(picker->label()->mapTo(&window, QPoint(0, 0)), picker->label()->size());
            EXPECT_GT(inkPixels(image, label, window.palette().color(QPalette::Window)), 20) << name.toStdString();
        }
        // Comparing with the expected flag tests both directions: a dark case must average below
        // 128, the middle of the scale, and a light case must not.
        EXPECT_EQ(meanLightness(image) < 128, c.dark) << name.toStdString();
    }
}

}  // namespace
