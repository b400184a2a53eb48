// How the panels write values: dashes, separators, integers, costs and identifiers, whatever the locale.
#include "panels/PanelText.hpp"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <vector>

namespace tolvarine {
namespace {

// The program's and Qt's default locale set to German for one test, and put back.
class GermanLocale {
public:
    GermanLocale() : m_qt(QLocale()) {
        // Changes what a default-constructed QLocale gives from here on; the previous default was
        // copied into `m_qt` before.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Where the system has the German locale, the C library's numbers would use a decimal comma.
        if (const char* current = std::setlocale(LC_ALL, nullptr)) m_c = current;
        // Where the system lacks this locale the call returns null and changes nothing, so the
        // test then covers only Qt's side.
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    // Runs on each way out of the test, so later tests in the process do not inherit German
    // formats.
    ~GermanLocale() {
        QLocale::setDefault(m_qt);
        std::setlocale(LC_ALL, m_c.c_str());
    }

private:
    QLocale m_qt;
    // A copy, because a later setlocale call may overwrite the string the earlier one returned.
    // "C" stays when the query gives null.
    std::string m_c = "C";
};

TEST(PanelTextTest, NumbersAreWrittenTheSameInEveryLocale) {
    const GermanLocale german;
    EXPECT_EQ(PanelText::cost(1.5), "$1.5000");
    // Four decimals, rounded: 0.000049 is below half of 0.0001 and goes to zero, while 0.00005 on
    // the next line goes up.
    EXPECT_EQ(PanelText::cost(0.000049), "$0.0000");
    EXPECT_EQ(PanelText::cost(0.00005), "$0.0001");
    // German would group the thousands with a point and write a decimal comma; neither may appear.
    EXPECT_EQ(PanelText::cost(12345.678), "$12345.6780");
    EXPECT_EQ(PanelText::cost(std::nullopt), "\u2014");
    EXPECT_EQ(PanelText::cost(std::numeric_limits<double>::quiet_NaN()), "\u2014");
    EXPECT_EQ(PanelText::integer(1234567), "1234567");
    EXPECT_EQ(PanelText::integer(-42), "-42");
    // The smallest value has no positive counterpart in 64 bits, so code that negates it before
    // writing the digits would overflow.
    EXPECT_EQ(PanelText::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(PanelText::fraction(4, 6), "4/6");
}

TEST(PanelTextTest, MissingValuesSeparatorsAndShortIdentifiers) {
    EXPECT_EQ(PanelText::orDash(""), "\u2014");
    EXPECT_EQ(PanelText::orDash(std::optional<std::string>()), "\u2014");
    EXPECT_EQ(PanelText::orDash(std::optional<std::string>("")), "\u2014");
    EXPECT_EQ(PanelText::orDash(std::optional<std::string>("x")), "x");

    const std::vector<std::string> parts{"one", "two", "three", "four", "five"};
    EXPECT_EQ(PanelText::joined(parts, 3), "one \u00B7 two \u00B7 three");
    EXPECT_EQ(PanelText::joined(parts, 2), "one \u00B7 two");
    EXPECT_EQ(PanelText::joined(std::vector<std::string>{"alone"}), "alone");
    EXPECT_EQ(PanelText::joined(std::vector<std::string>{}), "");
    // The separator takes four bytes in UTF-8, a space, two for the dot and a space, against one
    // for a plain space. Four gaps add 4 * 3 = 12 to 23, giving 35, and show that five parts fit
    // without a given limit.
    EXPECT_EQ(PanelText::joined(parts).size(), std::string("one two three four five").size() + 4 * 3);

    EXPECT_EQ(PanelText::shortIdentifier("thread-0123456789"), "thread-0");
    EXPECT_EQ(PanelText::shortIdentifier("0123456789abcdef", PanelText::longIdentifierLength), "0123456789ab");
    EXPECT_EQ(PanelText::shortIdentifier("abcde"), "abcde");
    EXPECT_EQ(PanelText::shortIdentifierOrDash(std::nullopt), "\u2014");
    EXPECT_EQ(PanelText::shortIdentifierOrDash(std::string()), "\u2014");
    EXPECT_EQ(PanelText::shortIdentifierOrDash(std::string("sess")), "sess");
    // Whole characters only.
    EXPECT_EQ(PanelText::shortIdentifier("\u4F1A\u8BDD-\u00E9\u0301xyz", 5), "\u4F1A\u8BDD-\u00E9\u0301x");
    const auto uuid = Uuid::parse("0f8e2c1a-5b6d-4c3e-9a7f-112233445566");
    ASSERT_TRUE(uuid.has_value());
    // The lower-case input comes back in capitals, cut to eight characters.
    EXPECT_EQ(PanelText::shortIdentifier(*uuid), "0F8E2C1A");
}

TEST(PanelTextTest, ATimeOfDayInTheLocalesShortForm) {
    const Date date = dateFromUnixSeconds(1'700'000'000);
    const QString english = PanelText::timeOfDay(date, QLocale(QLocale::English, QLocale::UnitedStates));
    const QString expected = QLocale(QLocale::English, QLocale::UnitedStates)
                                 .toString(QDateTime::fromSecsSinceEpoch(1'700'000'000).time(), QLocale::ShortFormat);
    // The expected text is computed in the machine's own time zone, so the test holds wherever it
    // runs.
    EXPECT_EQ(english, expected);
    EXPECT_FALSE(english.contains(QStringLiteral("2023")));
}

}  // namespace
}  // namespace tolvarine
