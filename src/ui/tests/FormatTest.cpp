#include "ui/Format.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>
#include <limits>
#include <memory>

namespace tarq::ui {
namespace {

TEST(FormatTest, Durations) {
    struct Row {
        std::optional<double> seconds;
        const char* text;
    } rows[] = {
        {std::nullopt, "\u2014"}, {0, "0 ms"},          {0.25, "250 ms"},
        {0.9996, "1000 ms"},      {-3, "-3000 ms"},     {1, "1.0 s"},
        {59.96, "60.0 s"},        {60, "1 min 0 s"},    {61.9, "1 min 1 s"},
        {3599.9, "59 min 59 s"},  {3600, "1 h 0 min"},  {7322, "2 h 2 min"},
        {90061, "25 h 1 min"},    {NAN, "\u2014"},      {INFINITY, "\u2014"},
        {1e300, "\u2014"},        {-INFINITY, "\u2014"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Format::duration(row.seconds), row.text) << (row.seconds ? *row.seconds : -1);
}

TEST(FormatTest, CostsAndTokens) {
    EXPECT_EQ(Format::cost(0.004), "$0.0040");
    EXPECT_EQ(Format::cost(0), "$0.00");
    EXPECT_EQ(Format::cost(0.01), "$0.01");
    EXPECT_EQ(Format::cost(12.345), "$12.35");
    EXPECT_EQ(Format::cost(1.2, false), "\u2265 $1.20");
    EXPECT_EQ(Format::cost(-1.5), "$-1.50");

    struct Row {
        std::int64_t count;
        const char* text;
    } rows[] = {{999, "999"},           {1000, "1.0k"},         {1500, "1.5k"},
                {999'999, "1000.0k"},   {1'000'000, "1.0M"},    {2'450'000, "2.5M"},
                {-5, "-5"}};
    for (const Row& row : rows)
        EXPECT_EQ(Format::tokens(row.count), row.text) << row.count;
}

TEST(FormatTest, CountsAgreeWithTheirNoun) {
    struct Row {
        std::int64_t count;
        const char* text;
    } rows[] = {{0, "0 runs"},          {1, "1 run"},           {2, "2 runs"},
                {-1, "-1 run"},         {999, "999 runs"},      {1000, "1,000 runs"},
                {2000, "2,000 runs"},   {1'234'567, "1,234,567 runs"},
                {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808 runs"}};
    for (const Row& row : rows)
        EXPECT_EQ(Format::counted(row.count, "run", "runs"), row.text) << row.count;
}

TEST(FormatTest, RelativeDates) {
    const Date now = Date::fromReferenceSeconds(800'000'000);
    const icu::Locale english("en_US");
    EXPECT_EQ(Format::relative(std::nullopt, now, english), "\u2014");
    // A time to come has not happened yet, however near; a count never reaches
    // the next unit up, which reads the same time as that unit.
    struct Row {
        double seconds;
        const char* text;
    } rows[] = {
        {0, "just now"},
        {-59, "just now"},
        {-59.6, "just now"},
        {-60, "1 min. ago"},
        {-3599.6, "59 min. ago"},
        {-3600, "1 hr. ago"},
        {-3 * 3600, "3 hr. ago"},
        {-86399.6, "23 hr. ago"},
        {-86400, "1 day ago"},
        {0.2, "in 1 sec."},
        {10, "in 10 sec."},
        {59, "in 59 sec."},
        {59.6, "in 1 min."},
        {60, "in 1 min."},
        {60.4, "in 1 min."},
        {3599.6, "in 59 min."},
        {3600, "in 1 hr."},
        {86399.6, "in 23 hr."},
        {86400, "in 1 day"},
        {2 * 86400, "in 2 days"},
        {7 * 86400 - 0.4, "in 6 days"},
        {7 * 86400, "in 1 wk."},
        {365.25 * 86400 - 0.4, "in 11 mo."},
        {365.25 * 86400, "in 1 yr."},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Format::relative(now.addingSeconds(row.seconds), now, english), row.text)
            << row.seconds;
}

TEST(FormatTest, TimesAndDatesFollowLocaleAndZone) {
    const std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone("UTC"));
    const Date date = *Date::fromISO8601("2026-03-04T15:06:07Z");
    EXPECT_EQ(Format::time(date, icu::Locale("en_US"), *utc), "3:06:07\u202fPM");
    EXPECT_EQ(Format::time(date, icu::Locale("de_DE"), *utc), "15:06:07");
    EXPECT_EQ(Format::dateTime(date, icu::Locale("en_US"), *utc), "Mar 4, 2026, 3:06\u202fPM");
    EXPECT_EQ(Format::dateTime(std::nullopt, icu::Locale("en_US"), *utc), "\u2014");
    // The "hours" keyword sets the clock over the locale's own.
    EXPECT_EQ(Format::time(date, icu::Locale("en_US@hours=h23"), *utc), "15:06:07");
    EXPECT_EQ(Format::dateTime(date, icu::Locale("en_US@hours=h23"), *utc), "Mar 4, 2026, 15:06");
    // The screens' own clock is the person's.
    UErrorCode status = U_ZERO_ERROR;
    EXPECT_EQ(Format::clockLocale().getKeywordValue<std::string>("hours", status),
              Format::prefersTwelveHourClock() ? "h12" : "h23");
}

TEST(FormatTest, ByteCounts) {
    const icu::Locale english("en_US");
    struct Row {
        std::int64_t count;
        const char* text;
    } rows[] = {
        {0, "0 bytes"}, {1, "1 byte"},     {999, "999 bytes"},    {1000, "1 KB"},
        {1499, "1 KB"}, {999'600, "1 MB"}, {1'500'000, "1.5 MB"}, {2'250'000'000, "2.25 GB"}};
    for (const Row& row : rows)
        EXPECT_EQ(Format::bytes(row.count, english), row.text) << row.count;
    EXPECT_EQ(Format::bytes(1'500'000, icu::Locale("de_DE")), "1,5 MB");
}

} // namespace
} // namespace tarq::ui
