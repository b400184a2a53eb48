/*
 * Checks the order that a locale collator gives two strings, judged by the sign of compare, under
 * default, case-ignoring, numeric and root-locale options. One test runs a single table of pairs
 * through three collators. The other changes ICU's process-wide default locale while it builds its
 * collators and puts it back before comparing.
 */
#include "foundation/LocaleCollator.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <tuple>

using namespace tolvarine;

TEST(LocaleCollator, OrdersAlphabeticallyWithTheChosenOptions) {
    const LocaleCollator plain;
    const LocaleCollator caseless({.ignoreCase = true});
    const LocaleCollator numeric({.numeric = true});
    // left, right, and the sign of the comparison under each collator.
    const std::tuple<const char*, const char*, int, int, int> cases[] = {
        {"alpha", "Beta", -1, -1, -1},    {"Écho", "foxtrot", -1, -1, -1}, {"alpha", "ALPHA", -1, 0, -1},
        {"resume", "RÉSUMÉ", -1, -1, -1}, {"file2", "file10", 1, 1, -1},   {"same", "same", 0, 0, 0},
    };
    // Only the sign matters, so a result of 7 becomes 1 - 0 = 1 and -7 becomes 0 - 1 = -1.
    auto sign = [](int value) { return (value > 0) - (value < 0); };
    for (const auto& [left, right, plainOrder, caselessOrder, numericOrder] : cases) {
        SCOPED_TRACE(std::string(left) + " / " + right);
        EXPECT_EQ(sign(plain.compare(left, right)), plainOrder);
        EXPECT_EQ(sign(caseless.compare(left, right)), caselessOrder);
        EXPECT_EQ(sign(numeric.compare(left, right)), numericOrder);
        // Swapping the arguments must flip the sign; a tie stays 0.
        EXPECT_EQ(sign(caseless.compare(right, left)), -caselessOrder);
    }
}

TEST(LocaleCollator, TheRootLocaleIgnoresTheUsersLocale) {
    const icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    // Swedish sorts "ö" after "z"; the root collation sorts it with "o".
    icu::Locale::setDefault(icu::Locale("sv", "SE"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    const LocaleCollator swedish({.ignoreCase = true});
    const LocaleCollator root({.ignoreCase = true, .rootLocale = true});
    // Restored before the comparisons, so the Swedish order below shows that the locale was fixed
    // at construction.
    icu::Locale::setDefault(previous, status);
    EXPECT_GT(swedish.compare("Öl", "zebra"), 0);
    EXPECT_LT(root.compare("Öl", "zebra"), 0);
    EXPECT_EQ(root.compare("öl", "ÖL"), 0);
}
