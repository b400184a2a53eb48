#include "foundation/Dates.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace std::chrono;

TEST(Dates, WritesWholeSecondsUtc) {
    const Date date = sys_days{2026y / December / 12} + hours{3} + minutes{57} + seconds{14} + milliseconds{999};
    EXPECT_EQ(iso8601(date), "2026-12-12T03:57:14Z");
    EXPECT_EQ(iso8601(Date{} - milliseconds{1}), "1969-12-31T23:59:59Z");
    EXPECT_EQ(parseIso8601("2026-12-12T03:57:14Z"), wholeSeconds(date));
}

TEST(Dates, ParsesOffsetsAndRefusesFractionsAndNonsense) {
    EXPECT_EQ(parseIso8601("2026-12-12T05:57:14+02:00"), parseIso8601("2026-12-12T03:57:14Z"));
    for (const char* bad : {"2026-12-12T03:57:14.250Z", "2026-12-12 03:57:14Z", "2026-02-30T00:00:00Z",
                            "2026-12-12T24:00:00Z", "2026-12-12T03:57:14", "", "yesterday"}) {
        EXPECT_FALSE(parseIso8601(bad)) << bad;
    }
}

TEST(Dates, ReferenceSecondsCountFrom2001) {
    const Date reference = sys_days{2001y / January / 1};
    EXPECT_DOUBLE_EQ(referenceDateSeconds(reference), 0.0);
    EXPECT_EQ(dateFromReferenceSeconds(86400.5), reference + days{1} + milliseconds{500});
    // Non-finite input never reaches a conversion.
    EXPECT_EQ(dateFromReferenceSeconds(std::numeric_limits<double>::quiet_NaN()), reference);
}
