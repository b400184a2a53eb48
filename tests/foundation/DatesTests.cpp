/*
 * Checks the conversions between dates, ISO 8601 text and counts of seconds from the 2001
 * reference date or the Unix epoch. Text holds whole seconds, so writing drops the fraction
 * towards the earlier second and reading refuses one. Only years 1 to 9999 can be read back; other
 * text is sorted into out of range or malformed. Counts of seconds never fail: they are clamped,
 * or replaced by a fixed date when not finite.
 */
#include "foundation/Dates.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace tolvarine;
using namespace std::chrono;

TEST(Dates, WritesWholeSecondsUtc) {
    const Date date = sys_days{2026y / December / 12} + hours{3} + minutes{57} + seconds{14} + milliseconds{999};
    EXPECT_EQ(iso8601(date), "2026-12-12T03:57:14Z");
    // Rounding goes down, not towards zero: one millisecond before the epoch belongs to the
    // previous second, in 1969.
    EXPECT_EQ(iso8601(Date{} - milliseconds{1}), "1969-12-31T23:59:59Z");
    EXPECT_EQ(parseIso8601("2026-12-12T03:57:14Z"), wholeSeconds(date));
}

TEST(Dates, ParsesOffsetsAndRefusesFractionsAndNonsense) {
    // The offset is subtracted to get UTC: 05:57:14 at +02:00 is 03:57:14Z.
    EXPECT_EQ(parseIso8601("2026-12-12T05:57:14+02:00"), parseIso8601("2026-12-12T03:57:14Z"));
    // Besides fractions, this covers a space for the T, 30 February, hour 24 and a missing zone.
    for (const char* bad : {"2026-12-12T03:57:14.250Z", "2026-12-12 03:57:14Z", "2026-02-30T00:00:00Z",
                            "2026-12-12T24:00:00Z", "2026-12-12T03:57:14", "", "yesterday"}) {
        EXPECT_FALSE(parseIso8601(bad)) << bad;
    }
}

TEST(Dates, ReferenceSecondsCountFrom2001) {
    const Date reference = sys_days{2001y / January / 1};
    EXPECT_DOUBLE_EQ(referenceDateSeconds(reference), 0.0);
    // 86400 seconds make one day and the remaining 0.5 becomes 500 milliseconds.
    EXPECT_EQ(dateFromReferenceSeconds(86400.5), reference + days{1} + milliseconds{500});
    // Non-finite input never reaches a conversion.
    EXPECT_EQ(dateFromReferenceSeconds(std::numeric_limits<double>::quiet_NaN()), reference);
}

TEST(Dates, YearsOneTo9999AreExactAndNothingElseReads) {
    const auto error = [](DateTextError kind) { return std::variant<Date, DateTextError>(kind); };
    const auto outOfRange = error(DateTextError::outOfRange);
    const auto malformed = error(DateTextError::malformed);
    struct Case {
        const char* text;
        std::variant<Date, DateTextError> expected;
    };
    // The range is judged after the offset is applied: 01:00 at +01:00 on the first day is exactly
    // distantPast, while 00:00 at +00:01 falls a minute before it. The years of 26 digits must be
    // classified without fitting into an integer.
    const Case cases[] = {
        {"0001-01-01T00:00:00Z", distantPast},
        {"0001-01-01T01:00:00+01:00", distantPast},
        // Where a count of nanoseconds would end.
        {"1677-09-21T00:12:43Z", sys_days{1677y / September / 21} + 12min + 43s},
        {"1677-09-21T00:12:44Z", sys_days{1677y / September / 21} + 12min + 44s},
        {"2262-04-11T23:47:16Z", sys_days{2262y / April / 11} + 23h + 47min + 16s},
        {"2262-04-11T23:47:17Z", sys_days{2262y / April / 11} + 23h + 47min + 17s},
        {"9999-12-31T23:59:59Z", dateRangeEnd - 1s},
        {"0000-12-31T23:59:59Z", outOfRange},
        {"0001-01-01T00:00:00+00:01", outOfRange},
        {"9999-12-31T23:59:59-00:01", outOfRange},
        {"10000-01-01T00:00:00Z", outOfRange},
        {"+10000-01-01T00:00:00Z", outOfRange},
        {"-0001-01-01T00:00:00Z", outOfRange},
        {"-2026-06-01T00:00:00Z", outOfRange},
        {"99999999999999999999999999-01-01T00:00:00Z", outOfRange},
        {"-99999999999999999999999999-12-31T23:59:59+23:59", outOfRange},
        // Only four plain digits are the stored form; a wrong calendar date is nonsense in any year.
        {"+2026-06-01T00:00:00Z", malformed},
        {"02026-06-01T00:00:00Z", malformed},
        {"999-01-01T00:00:00Z", malformed},
        {"10000-02-30T00:00:00Z", malformed},
        {"-0001-13-01T00:00:00Z", malformed},
        {"+-0001-01-01T00:00:00Z", malformed},
    };
    for (const auto& c : cases) {
        const auto read = readIso8601(c.text);
        EXPECT_EQ(read, c.expected) << c.text;
        if (const auto* date = std::get_if<Date>(&read)) {
            // Compares dates, not texts, because an accepted offset is written back as Z.
            EXPECT_EQ(parseIso8601(iso8601(*date)), *date) << c.text;
        }
    }
}

TEST(Dates, HelpersAreDefinedForEveryDate) {
    // Dates outside the years 1 to 9999 only arise from arithmetic; they still have a text, which
    // reads back as out of range.
    EXPECT_EQ(iso8601(distantPast - 1s), "0000-12-31T23:59:59Z");
    EXPECT_EQ(iso8601(dateRangeEnd), "10000-01-01T00:00:00Z");
    EXPECT_EQ(iso8601(Date{sys_days{year{-1} / January / 1}}), "-0001-01-01T00:00:00Z");
    for (const Date date : {Date::min(), Date::max(), distantPast - 1us, dateRangeEnd}) {
        EXPECT_EQ(readIso8601(iso8601(date)), (std::variant<Date, DateTextError>(DateTextError::outOfRange)))
            << iso8601(date);
        // Asks only for a multiple of one second, so it also holds at the two extremes of the
        // type.
        EXPECT_EQ(wholeSeconds(date).time_since_epoch() % 1s, 0us);
        EXPECT_FALSE(isWithinDateRange(date));
    }
    EXPECT_EQ(wholeSeconds(distantPast + 999'999us), distantPast);
    EXPECT_EQ(wholeSeconds(Date{} - 1us), Date{} - 1s);

    // Seconds counts land on the nearest date that has a stored form.
    EXPECT_EQ(referenceDateSeconds(distantPast), -63'113'904'000.0);
    EXPECT_EQ(dateFromReferenceSeconds(-63'113'904'000.0), distantPast);
    EXPECT_EQ(dateFromReferenceSeconds(-1e300), distantPast);
    // dateRangeEnd is exclusive, so clamping stops one microsecond before it.
    EXPECT_EQ(dateFromUnixSeconds(1e300), dateRangeEnd - 1us);
    // Infinity is not clamped like 1e300: it gives the Unix epoch, as NaN gave the reference date
    // above.
    EXPECT_EQ(dateFromUnixSeconds(std::numeric_limits<double>::infinity()), Date{});
    EXPECT_EQ(dateFromUnixSeconds(unixSeconds(dateRangeEnd - 1s)), dateRangeEnd - 1s);
    EXPECT_EQ(dateFromUnixSeconds(-0.25), Date{} - 250ms);
}
