/*
 * Pins how the interface language and appearance are read, stored and announced, and how the
 * locale in use follows from the chosen language and the system's. Stored texts are read
 * leniently, with unknown ones falling back to the system choice, while the JSON snapshot refuses
 * them. The settings tests share a fixture with an INI file in a temporary directory, change it
 * through one `QSettings` and read it back through new ones. The preferences object gets the
 * system locale from a callable, which lets each test decide what the system reports.
 */
#include "interface/SystemLocale.hpp"
#include "interface/UserInterfacePreferenceSnapshot.hpp"
#include "interface/UserInterfacePreferenceStore.hpp"
#include "interface/UserInterfacePreferences.hpp"

#include "TemporaryDirectory.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QSettings>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace tolvarine;
using test::TemporaryDirectory;

namespace {

TEST(UserInterfaceLanguageTests, StoredTextsMapExactlyElseFollowTheSystem) {
    EXPECT_EQ(persistedUserInterfaceLanguage(std::nullopt), UserInterfaceLanguage::system);
    EXPECT_EQ(persistedUserInterfaceLanguage("system"), UserInterfaceLanguage::system);
    EXPECT_EQ(persistedUserInterfaceLanguage("zh-Hans"), UserInterfaceLanguage::simplifiedChinese);
    EXPECT_EQ(persistedUserInterfaceLanguage("en"), UserInterfaceLanguage::english);
    // Matching is exact, letter case included. "english" and "simplifiedChinese" are the
    // enumerators' names in code, not their stored texts, so they fall back as well.
    for (const char* text : {"zh-hans", "fr", "5", "", "EN", "english", "simplifiedChinese"}) {
        EXPECT_EQ(persistedUserInterfaceLanguage(text), UserInterfaceLanguage::system) << text;
    }
    EXPECT_EQ(persistedUserInterfaceAppearance(std::nullopt), UserInterfaceAppearance::system);
    EXPECT_EQ(persistedUserInterfaceAppearance("dark"), UserInterfaceAppearance::dark);
    EXPECT_EQ(persistedUserInterfaceAppearance("light"), UserInterfaceAppearance::light);
    EXPECT_EQ(persistedUserInterfaceAppearance("Dark"), UserInterfaceAppearance::system);
    EXPECT_EQ(enumName(UserInterfaceLanguage::simplifiedChinese), "zh-Hans");
    // The order of the cases is pinned along with their number.
    EXPECT_EQ(allCases<UserInterfaceLanguage>(),
              (std::vector{UserInterfaceLanguage::system, UserInterfaceLanguage::simplifiedChinese,
                           UserInterfaceLanguage::english}));
}

TEST(UserInterfaceLanguageTests, ResolvedLocaleDecidesTheChineseRule) {
    // Only the system choice passes the system locale through; a fixed language replaces it,
    // region and all.
    EXPECT_EQ(resolvedLocale(UserInterfaceLanguage::system, "de_DE"), "de_DE");
    EXPECT_EQ(resolvedLocale(UserInterfaceLanguage::simplifiedChinese, "de_DE"), "zh-Hans");
    EXPECT_EQ(resolvedLocale(UserInterfaceLanguage::english, "zh_CN"), "en");
    // The chosen language wins over the system: English stays English on a Chinese system, and
    // Simplified Chinese holds on an English one.
    EXPECT_FALSE(usesSimplifiedChinese(UserInterfaceLanguage::english, "zh_SG"));
    EXPECT_TRUE(usesSimplifiedChinese(UserInterfaceLanguage::system, "zh_SG"));
    // A Chinese locale is not enough: the Hant script marks Traditional Chinese, so it is not
    // treated as Simplified.
    EXPECT_FALSE(usesSimplifiedChinese(UserInterfaceLanguage::system, "zh-Hant_HK"));
    EXPECT_TRUE(usesSimplifiedChinese(UserInterfaceLanguage::simplifiedChinese, "en_US"));
}

TEST(UserInterfacePreferenceSnapshotTests, JsonFormIsStrict) {
    const UserInterfacePreferenceSnapshot snapshot{UserInterfaceLanguage::simplifiedChinese,
                                                   UserInterfaceAppearance::dark};
    // Compared as text, which also fixes the order of the keys, language before appearance.
    EXPECT_EQ(json::dump(json::encode(snapshot)), R"({"language":"zh-Hans","appearance":"dark"})");
    EXPECT_EQ(
        json::decode<UserInterfacePreferenceSnapshot>(json::parse(R"({"language":"zh-Hans","appearance":"dark"})")),
        snapshot);
    // All of these parse as JSON, so the error has to come from decoding: an unknown language, a
    // missing key, wrong letter case, a number for a text, and an array for an object. Nothing
    // falls back to the system choice here, unlike with stored texts.
    for (const char* text :
         {R"({"language":"fr","appearance":"dark"})", R"({"language":"en"})",
          R"({"language":"en","appearance":"Dark"})", R"({"language":1,"appearance":"dark"})", R"([])"}) {
        EXPECT_THROW(json::decode<UserInterfacePreferenceSnapshot>(json::parse(text)), JsonDecodeError) << text;
    }
}

TEST(SystemLocaleTests, MessagesLocaleFromThePosixVariables) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string expected;
    };
    // LC_ALL comes before LC_MESSAGES, and that before LANG. An empty LC_ALL counts as unset, so
    // LANG decides. The encoding after "." and the modifier after "@" are cut off: "zh_CN.UTF-8"
    // gives "zh_CN". C and POSIX name no language and give "en"; POSIX in LC_ALL does so even when
    // LANG says zh_CN.
    const Case cases[] = {
        {{}, "en"},
        {{{"LANG", "zh_CN.UTF-8"}}, "zh_CN"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "zh_TW.UTF-8"}}, "zh_TW"},
        {{{"LANG", "de_DE"}, {"LC_MESSAGES", "zh_TW"}, {"LC_ALL", "zh_SG.GB2312"}}, "zh_SG"},
        {{{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", ""}}, "zh_CN"},
        {{{"LANG", "sr_RS@latin"}}, "sr_RS"},
        {{{"LANG", "C.UTF-8"}}, "en"},
        {{{"LANG", "zh_CN"}, {"LC_ALL", "POSIX"}}, "en"},
    };
    for (const auto& c : cases) {
        // Stands in for the process environment, so the machine's own locale has no influence. An
        // unset variable gives no value, which keeps it apart from one set to empty text.
        const auto lookup = [&](const char* name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            if (found == c.environment.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(systemLocaleIdentifier(lookup), c.expected);
    }
}

// A settings file of the test's own, never the user's.
class PreferenceSettingsTest : public testing::Test {
protected:
    QSettings& settings() { return *m_settings; }
    QString storedText(const char* key) {
        // A new `QSettings` on the same path sees what another has set even before it is written
        // out, because Qt shares the contents of a file between such objects in one process. A
        // missing key gives empty text.
        QSettings reread(m_path, QSettings::IniFormat);
        return reread.value(QString::fromLatin1(key)).toString();
    }
    // Tells a missing key from one stored as empty text, which `storedText` cannot do.
    bool stored(const char* key) {
        QSettings reread(m_path, QSettings::IniFormat);
        return reread.contains(QString::fromLatin1(key));
    }

    // The order of these members matters: the path is built from the directory and the settings
    // from the path. They are destroyed in reverse, so `QSettings` writes its last changes while
    // the directory object still exists.
    TemporaryDirectory m_directory;
    QString m_path = QString::fromStdString((m_directory.path() / "settings.ini").string());
    std::unique_ptr<QSettings> m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
};

TEST_F(PreferenceSettingsTest, FirstLaunchFollowsTheSystemAndWritesNothing) {
    UserInterfacePreferenceStore store(settings());
    // With nothing stored, `load()` gives the default snapshot, which is the system choice for
    // both settings.
    EXPECT_EQ(store.load(), UserInterfacePreferenceSnapshot{});
    UserInterfacePreferences preferences(settings(), [] { return std::string("de_DE"); });
    EXPECT_EQ(preferences.language(), UserInterfaceLanguage::system);
    EXPECT_EQ(preferences.appearance(), UserInterfaceAppearance::system);
    EXPECT_EQ(preferences.locale(), "de_DE");
    // Neither loading nor creating the preferences object may write a default; a stored key always
    // comes from a choice.
    EXPECT_FALSE(stored("Tolvarine.interfaceLanguage"));
    EXPECT_FALSE(stored("Tolvarine.interfaceAppearance"));
}

TEST_F(PreferenceSettingsTest, StoredValuesThatAreNotExactRawTextsFollowTheSystem) {
    // A list is refused as a whole; its first entry, "en", is not taken as the choice.
    settings().setValue("Tolvarine.interfaceLanguage", QStringList{"en", "zh-Hans"});
    settings().setValue("Tolvarine.interfaceAppearance", "Dark");
    EXPECT_EQ(UserInterfacePreferenceStore(settings()).load(), UserInterfacePreferenceSnapshot{});
    settings().setValue("Tolvarine.interfaceLanguage", "zh-hans");
    // A number is not read as the position of a case in the enum.
    settings().setValue("Tolvarine.interfaceAppearance", 2);
    EXPECT_EQ(UserInterfacePreferenceStore(settings()).load(), UserInterfacePreferenceSnapshot{});
    // The exact texts are accepted through the same path, so the fallbacks above come from the
    // values and not from the keys.
    settings().setValue("Tolvarine.interfaceLanguage", "zh-Hans");
    settings().setValue("Tolvarine.interfaceAppearance", "dark");
    EXPECT_EQ(
        UserInterfacePreferenceStore(settings()).load(),
        (UserInterfacePreferenceSnapshot{UserInterfaceLanguage::simplifiedChinese, UserInterfaceAppearance::dark}));
}

TEST_F(PreferenceSettingsTest, EveryChoiceIsPublishedThenSavedAndOutlivesTheObject) {
    std::vector<std::string> events;
    {
        UserInterfacePreferences preferences(settings(), [] { return std::string("en_US"); });
        // Reads the stored text while the signal is being delivered, which is what reveals the
        // order of publishing and saving.
        QObject::connect(&preferences, &UserInterfacePreferences::languageChanged, [&](UserInterfaceLanguage value) {
            // Published before it is stored: the file still holds the earlier value.
            events.push_back("language " + std::string(enumName(value)) + " stored " +
                             storedText("Tolvarine.interfaceLanguage").toStdString());
        });
        QObject::connect(&preferences, &UserInterfacePreferences::appearanceChanged,
                         [&](UserInterfaceAppearance value) { events.push_back("appearance " + enumString(value)); });
        preferences.setLanguage(UserInterfaceLanguage::english);
        // By the time the setter returns, the choice has been saved.
        EXPECT_EQ(storedText("Tolvarine.interfaceLanguage"), "en");
        EXPECT_EQ(preferences.locale(), "en");
        // Choosing the same language again is still announced; it is the second entry in the list
        // below.
        preferences.setLanguage(UserInterfaceLanguage::english);
        preferences.setLanguage(UserInterfaceLanguage::system);
        // Going back to the system choice stores the text "system" instead of removing the key.
        EXPECT_EQ(storedText("Tolvarine.interfaceLanguage"), "system");
        preferences.setLanguage(UserInterfaceLanguage::simplifiedChinese);
        preferences.setAppearance(UserInterfaceAppearance::dark);
        EXPECT_EQ(storedText("Tolvarine.interfaceAppearance"), "dark");
        EXPECT_EQ(preferences.locale(), "zh-Hans");
    }
    // Each language entry shows the text stored before that change: nothing, then "en" twice, then
    // "system". A save ahead of the signal would make the first entry read "language en stored
    // en".
    EXPECT_EQ(events,
              (std::vector<std::string>{"language en stored ", "language en stored en", "language system stored en",
                                        "language zh-Hans stored system", "appearance dark"}));
    // A new launch starts from what was chosen.
    QSettings relaunched(m_path, QSettings::IniFormat);
    UserInterfacePreferences preferences(relaunched, [] { return std::string("en_US"); });
    EXPECT_EQ(preferences.language(), UserInterfaceLanguage::simplifiedChinese);
    EXPECT_EQ(preferences.appearance(), UserInterfaceAppearance::dark);
}

TEST_F(PreferenceSettingsTest, TheSystemLocaleIsReadAgainWhenTheApplicationSaysItChanged) {
    std::string system = "en_US";
    // Captured by reference below, so a new value here is what the preferences object gets the
    // next time it asks.
    UserInterfacePreferences preferences(settings(), [&] { return system; });
    int localeChanges = 0;
    QObject::connect(&preferences, &UserInterfacePreferences::localeChanged, [&] { ++localeChanges; });

    system = "zh_CN";
    QEvent change(QEvent::LocaleChange);
    // `sendEvent` delivers before it returns, so no event loop has to run. The event goes to the
    // application object and not to the preferences, which therefore have to watch the application
    // for it.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    EXPECT_EQ(preferences.systemLocale(), "zh_CN");
    EXPECT_EQ(preferences.locale(), "zh_CN");
    EXPECT_EQ(localeChanges, 1);

    // A fixed language keeps the texts in that language while the system locale still follows.
    preferences.setLanguage(UserInterfaceLanguage::english);
    system = "zh_TW";
    // The same reading again, asked for directly and without an event.
    preferences.refreshSystemLocale();
    EXPECT_EQ(preferences.systemLocale(), "zh_TW");
    // The new system locale is recorded but does not show in `locale()` as long as English is
    // fixed.
    EXPECT_EQ(preferences.locale(), "en");
    preferences.refreshSystemLocale();
    // One signal came from the event. The language change and the two refreshes add only two more,
    // although the last refresh found the same "zh_TW" as before.
    EXPECT_EQ(localeChanges, 3);
}

}  // namespace
