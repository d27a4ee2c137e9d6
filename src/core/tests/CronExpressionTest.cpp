#include "core/CronExpression.h"

#include "tests/support/Printers.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarq {
namespace {

std::uint64_t bits(std::initializer_list<int> set) {
    std::uint64_t out = 0;
    for (const int bit : set)
        out |= std::uint64_t{1} << bit;
    return out;
}

std::uint64_t bitRange(int first, int last) {
    std::uint64_t out = 0;
    for (int bit = first; bit <= last; ++bit)
        out |= std::uint64_t{1} << bit;
    return out;
}

Date at(const char* iso) {
    return *Date::fromISO8601(iso);
}

std::vector<std::string> isoTexts(const std::vector<Date>& dates) {
    std::vector<std::string> texts;
    for (const auto& date : dates)
        texts.push_back(date.iso8601());
    return texts;
}

const std::uint64_t kEveryMinute = bitRange(0, 59);
const std::uint64_t kEveryHour = bitRange(0, 23);
const std::uint64_t kEveryDay = bitRange(1, 31);
const std::uint64_t kEveryMonth = bitRange(1, 12);
const std::uint64_t kEveryWeekday = bitRange(0, 6);

TEST(CronExpressionTest, ParsesEverySyntaxIntoBitSets) {
    struct Case {
        const char* text;
        std::string source;
        std::uint64_t minutes, hours, daysOfMonth, months, daysOfWeek;
        bool dayOfMonthIsWildcard, dayOfWeekIsWildcard, hourIsWildcard;
    };
    const Case cases[] = {
        {"  0 9 * * 1-5 ", "0 9 * * 1-5", bits({0}), bits({9}), kEveryDay, kEveryMonth,
         bitRange(1, 5), true, false, false},
        {"0\t9  *   *\t\t1-5\n", "0\t9  *   *\t\t1-5", bits({0}), bits({9}), kEveryDay,
         kEveryMonth, bitRange(1, 5), true, false, false},
        {"\xC2\xA0* * * * *\xE2\x80\xA8", "* * * * *", kEveryMinute, kEveryHour, kEveryDay,
         kEveryMonth, kEveryWeekday, true, true, true},
        {"@DAILY", "@DAILY", bits({0}), bits({0}), kEveryDay, kEveryMonth, kEveryWeekday, true,
         true, false},
        {" @hourly\t", "@hourly", bits({0}), kEveryHour, kEveryDay, kEveryMonth, kEveryWeekday,
         true, true, true},
        {"@Weekly", "@Weekly", bits({0}), bits({0}), kEveryDay, kEveryMonth, bits({0}), true,
         false, false},
        {"@monthly", "@monthly", bits({0}), bits({0}), bits({1}), kEveryMonth, kEveryWeekday,
         false, true, false},
        {"@annually", "@annually", bits({0}), bits({0}), bits({1}), bits({1}), kEveryWeekday,
         false, true, false},
        {"0 0 * * 7", "0 0 * * 7", bits({0}), bits({0}), kEveryDay, kEveryMonth, bits({0}), true,
         false, false},
        {"0 0 * * 0,7", "0 0 * * 0,7", bits({0}), bits({0}), kEveryDay, kEveryMonth, bits({0}),
         true, false, false},
        {"0 0 * * SUN-7", "0 0 * * SUN-7", bits({0}), bits({0}), kEveryDay, kEveryMonth,
         kEveryWeekday, true, false, false},
        {"0 0 * * MON/2", "0 0 * * MON/2", bits({0}), bits({0}), kEveryDay, kEveryMonth,
         bits({0, 1, 3, 5}), true, false, false},
        {"0 0 * jan,Feb sat", "0 0 * jan,Feb sat", bits({0}), bits({0}), kEveryDay, bits({1, 2}),
         bits({6}), true, false, false},
        {"*/59 */2 */10 */11 */7", "*/59 */2 */10 */11 */7", bits({0, 59}),
         bits({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}), bits({1, 11, 21, 31}), bits({1, 12}),
         bits({0}), true, true, true},
        {"05/15 1-10/3 31 DEC-DEC 5", "05/15 1-10/3 31 DEC-DEC 5", bits({5, 20, 35, 50}),
         bits({1, 4, 7, 10}), bits({31}), bits({12}), bits({5}), false, false, false},
        {"0 23,1,* 1,15 * *", "0 23,1,* 1,15 * *", bits({0}), kEveryHour, bits({1, 15}),
         kEveryMonth, kEveryWeekday, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CronExpression cron(c.text);
        EXPECT_EQ(cron.source(), c.source);
        EXPECT_EQ(cron.description(), c.source);
        EXPECT_EQ(cron.minutes(), c.minutes);
        EXPECT_EQ(cron.hours(), c.hours);
        EXPECT_EQ(cron.daysOfMonth(), c.daysOfMonth);
        EXPECT_EQ(cron.months(), c.months);
        EXPECT_EQ(cron.daysOfWeek(), c.daysOfWeek);
        EXPECT_EQ(cron.dayOfMonthIsWildcard(), c.dayOfMonthIsWildcard);
        EXPECT_EQ(cron.dayOfWeekIsWildcard(), c.dayOfWeekIsWildcard);
        EXPECT_EQ(cron.hourIsWildcard(), c.hourIsWildcard);
    }
}

TEST(CronExpressionTest, MacrosMatchTheirExpansionButStayDistinctValues) {
    const std::pair<const char*, const char*> macros[] = {
        {"@hourly", "0 * * * *"},  {"@daily", "0 0 * * *"},   {"@midnight", "0 0 * * *"},
        {"@weekly", "0 0 * * 0"},  {"@monthly", "0 0 1 * *"}, {"@yearly", "0 0 1 1 *"},
        {"@annually", "0 0 1 1 *"},
    };
    for (const auto& [macro, expansion] : macros) {
        const CronExpression fromMacro(macro);
        const CronExpression expanded(expansion);
        EXPECT_NE(fromMacro, expanded) << macro;
        EXPECT_EQ(fromMacro.source(), macro);
        EXPECT_EQ(fromMacro.minutes(), expanded.minutes()) << macro;
        EXPECT_EQ(fromMacro.hours(), expanded.hours()) << macro;
        EXPECT_EQ(fromMacro.daysOfMonth(), expanded.daysOfMonth()) << macro;
        EXPECT_EQ(fromMacro.months(), expanded.months()) << macro;
        EXPECT_EQ(fromMacro.daysOfWeek(), expanded.daysOfWeek()) << macro;
        EXPECT_EQ(fromMacro.hourIsWildcard(), expanded.hourIsWildcard()) << macro;
    }
    EXPECT_EQ(CronExpression("0 0 * * 0,7").daysOfWeek(), CronExpression("0 0 * * 0").daysOfWeek());
    const std::unordered_set<CronExpression> set{CronExpression("@daily"),
                                                 CronExpression(" @daily "),
                                                 CronExpression("0 0 * * *")};
    EXPECT_EQ(set.size(), 2U);
}

TEST(CronExpressionTest, RefusesWithTheFirstProblemInWords) {
    const std::string fields = "expected 5 fields (minute hour day-of-month month day-of-week), ";
    struct Case {
        const char* text;
        std::string description;
    };
    const Case cases[] = {
        {"", "cron: expression is empty"},
        {" \t\n\r ", "cron: expression is empty"},
        {"@reboot", "cron: unknown macro '@reboot' (supported: @hourly, @daily, @midnight, "
                    "@weekly, @monthly, @yearly, @annually)"},
        {" @daily 5 ", "cron: unknown macro '@daily 5' (supported: @hourly, @daily, @midnight, "
                       "@weekly, @monthly, @yearly, @annually)"},
        {"0 0 * *", "cron: " + fields + "found 4"},
        {"0 0 * * * *", "cron: " + fields + "found 6"},
        {"0 0 * *\n*", "cron: " + fields + "found 4"},
        {"0 0 * *\v*", "cron: " + fields + "found 4"},
        {"1,,2 * * * *", "cron minute: empty list element in '1,,2'"},
        {"0 0 1, * *", "cron day-of-month: empty list element in '1,'"},
        {"1/2/3 * * * *", "cron minute: more than one '/' in '1/2/3'"},
        {"*/x * * * *", "cron minute: step 'x' in '*/x' is not a positive integer"},
        {"*/+5 * * * *", "cron minute: step '+5' in '*/+5' is not a positive integer"},
        {"*/-1 * * * *", "cron minute: step '-1' in '*/-1' is not a positive integer"},
        {"1-5/ * * * *", "cron minute: step '' in '1-5/' is not a positive integer"},
        {"*/99999999999999999999 * * * *",
         "cron minute: step '99999999999999999999' in '*/99999999999999999999' is not a "
         "positive integer"},
        {"/0 * * * *", "cron minute: step must be greater than 0 in '/0'"},
        {"*/00 * * * *", "cron minute: step must be greater than 0 in '*/00'"},
        {"*/60 * * * *", "cron minute: step 60 in '*/60' exceeds the field range 0-59"},
        {"0 0 */031 * *", "cron day-of-month: step 31 in '*/031' exceeds the field range 1-31"},
        {"0 0 * * */8", "cron day-of-week: step 8 in '*/8' exceeds the field range 0-7"},
        {"/5 * * * *", "cron minute: missing value before '/' in '/5'"},
        {"1-2-3 * * * *", "cron minute: malformed range '1-2-3'"},
        {"-5 * * * *", "cron minute: malformed range '-5'"},
        {"0 5-/2 * * *", "cron hour: malformed range '5-'"},
        {"5-3/2 * * * *", "cron minute: range start 5 is greater than range end 3 in '5-3'"},
        {"0 0 * * MON-SUN",
         "cron day-of-week: range start 1 is greater than range end 0 in 'MON-SUN'"},
        {"0 0 * JANUARY *", "cron month: 'JANUARY' is not a valid value (numbers or three-letter "
                            "names such as APR, AUG)"},
        {"0 0 * * mon#2", "cron day-of-week: 'mon#2' is not a valid value (numbers or "
                          "three-letter names such as FRI, MON)"},
        {"0 0 ? * *", "cron day-of-month: '?' is not a valid value"},
        {"0 0 L * *", "cron day-of-month: 'L' is not a valid value"},
        {"0 0 15W * *", "cron day-of-month: '15W' is not a valid value"},
        {"0 *-5 * * *", "cron hour: '*' is not a valid value"},
        {"0 0 * * MON-", "cron day-of-week: malformed range 'MON-'"},
        {"0\n0 * * * *", "cron minute: '0\n0' is not a valid value"},
        {"99999999999999999999 * * * *",
         "cron minute: '99999999999999999999' is not a valid value"},
        {"60 * * * *", "cron minute: value 60 is out of range 0-59"},
        {"0 24 * * *", "cron hour: value 24 is out of range 0-23"},
        {"0 0 0 * *", "cron day-of-month: value 0 is out of range 1-31"},
        {"0 0 * 13 *", "cron month: value 13 is out of range 1-12"},
        {"0 0 * * 8", "cron day-of-week: value 8 is out of range 0-7"},
        {"0 0 * * 1-008", "cron day-of-week: value 8 is out of range 0-7"},
        {"60 24 32 13 8", "cron minute: value 60 is out of range 0-59"},
    };
    for (const auto& c : cases) {
        const auto error = test::thrown<CronParseError>([&] { CronExpression{c.text}; });
        ASSERT_TRUE(error) << c.text;
        EXPECT_EQ(error->description(), c.description) << c.text;
        EXPECT_STREQ(error->what(), c.description.c_str()) << c.text;
    }
}

TEST(CronExpressionTest, ErrorsCarryFieldAndMessage) {
    const auto failed = CronExpression::parse("61 * * * *");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().field(), "minute");
    EXPECT_EQ(failed.error().message(), "value 61 is out of range 0-59");
    EXPECT_EQ(failed.error(), CronParseError("minute", "value 61 is out of range 0-59"));

    const auto whole = CronExpression::parse("   ");
    ASSERT_FALSE(whole);
    EXPECT_FALSE(whole.error().field());
    EXPECT_EQ(whole.error(), CronParseError(std::nullopt, "expression is empty"));
    EXPECT_NE(whole.error(), CronParseError("minute", "expression is empty"));

    ASSERT_TRUE(CronExpression::parse("@daily"));
    EXPECT_EQ(CronExpression::parse("@daily")->source(), "@daily");
}

TEST(CronExpressionTest, CodesAsItsSourceText) {
    EXPECT_EQ(encode(CronExpression(" @Daily ")), JSONValue("@Daily"));
    EXPECT_EQ(jsonDecode<CronExpression>(JSONValue("0 9 * * 1-5")), CronExpression("0 9 * * 1-5"));

    const auto corrupt = test::thrown<DecodingError>([] {
        decode<std::vector<CronExpression>>(JSONValue::parse(R"(["@daily", "61 * * * *"])"));
    });
    ASSERT_TRUE(corrupt);
    EXPECT_EQ(corrupt->kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(corrupt->description(), "cron minute: value 61 is out of range 0-59");
    EXPECT_EQ(corrupt->path(), std::vector<std::string>{"index 1"});

    const auto notText = test::thrown<DecodingError>([] { decode<CronExpression>(JSONValue(5)); });
    ASSERT_TRUE(notText);
    EXPECT_EQ(notText->kind(), DecodingError::Kind::typeMismatch);
}

struct SearchCase {
    const char* label;
    const char* expression;
    const char* zone;
    const char* start;
    const char* end;
    std::int64_t limit;
    std::vector<std::string> firings; // UTC
};

void expectFirings(const std::vector<SearchCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto zone = TimeZone::named(c.zone);
        ASSERT_TRUE(zone);
        const CronExpression cron(c.expression);
        EXPECT_EQ(isoTexts(cron.fireDates(at(c.start), at(c.end), *zone, c.limit)), c.firings);
        for (const auto& firing : c.firings)
            EXPECT_TRUE(cron.fires(at(firing.c_str()), *zone)) << firing;
    }
}

TEST(CronExpressionTest, FindsFiringsAcrossMonthEndsAndLeapDays) {
    expectFirings({
        {"31st skips short months", "0 12 31 * *", "UTC", "2024-01-31T12:00:00Z",
         "2024-12-31T23:59:59Z", 3,
         {"2024-03-31T12:00:00Z", "2024-05-31T12:00:00Z", "2024-07-31T12:00:00Z"}},
        {"last minute of the year rolls over", "59 23 31 12 *", "UTC", "2023-12-31T23:59:00Z",
         "2030-01-01T00:00:00Z", 1, {"2024-12-31T23:59:00Z"}},
        {"leap day skips 2100", "0 0 29 2 *", "UTC", "2096-03-01T00:00:00Z",
         "2200-01-01T00:00:00Z", 1, {"2104-02-29T00:00:00Z"}},
        {"leap day in 2000", "0 0 29 feb *", "UTC", "1999-01-01T00:00:00Z",
         "2005-01-01T00:00:00Z", 5, {"2000-02-29T00:00:00Z", "2004-02-29T00:00:00Z"}},
        {"every minute across midnight", "* * * * *", "UTC", "2024-02-28T23:58:30Z",
         "2024-02-29T00:01:00Z", 10,
         {"2024-02-28T23:59:00Z", "2024-02-29T00:00:00Z", "2024-02-29T00:01:00Z"}},
        {"local day ahead of UTC", "0 9 * * *", "Pacific/Auckland", "2024-01-01T00:00:00Z",
         "2024-01-03T00:00:00Z", 5, {"2024-01-01T20:00:00Z", "2024-01-02T20:00:00Z"}},
        {"local day behind UTC", "0 23 31 12 *", "America/Los_Angeles", "2024-12-31T12:00:00Z",
         "2026-01-02T00:00:00Z", 5, {"2025-01-01T07:00:00Z", "2026-01-01T07:00:00Z"}},
        {"before 1970", "0 0 1 1 *", "UTC", "1969-06-01T00:00:00Z", "1970-01-01T00:00:00Z", 5,
         {"1970-01-01T00:00:00Z"}},
    });
}

TEST(CronExpressionTest, DayFieldsCombineByEitherOrBoth) {
    expectFirings({
        {"both restricted: the 1st or any Monday", "0 9 1 * MON", "UTC", "2023-12-31T00:00:00Z",
         "2024-02-05T09:00:00Z", 20,
         {"2024-01-01T09:00:00Z", "2024-01-08T09:00:00Z", "2024-01-15T09:00:00Z",
          "2024-01-22T09:00:00Z", "2024-01-29T09:00:00Z", "2024-02-01T09:00:00Z",
          "2024-02-05T09:00:00Z"}},
        {"stepped wildcard day: odd days that are Mondays", "0 9 */2 * MON", "UTC",
         "2024-01-01T00:00:00Z", "2024-02-29T00:00:00Z", 20,
         {"2024-01-01T09:00:00Z", "2024-01-15T09:00:00Z", "2024-01-29T09:00:00Z",
          "2024-02-05T09:00:00Z", "2024-02-19T09:00:00Z"}},
        {"wildcard weekday: the 13th only", "0 9 13 * *", "UTC", "2024-01-01T00:00:00Z",
         "2024-03-31T00:00:00Z", 20,
         {"2024-01-13T09:00:00Z", "2024-02-13T09:00:00Z", "2024-03-13T09:00:00Z"}},
        {"weekday 7 is Sunday", "0 0 * * 7", "UTC", "2024-01-01T00:00:00Z",
         "2024-01-15T00:00:00Z", 20, {"2024-01-07T00:00:00Z", "2024-01-14T00:00:00Z"}},
        {"MON/2 includes Sunday", "0 0 * * MON/2", "UTC", "2024-01-01T00:00:00Z",
         "2024-01-08T00:00:00Z", 20,
         {"2024-01-03T00:00:00Z", "2024-01-05T00:00:00Z", "2024-01-07T00:00:00Z",
          "2024-01-08T00:00:00Z"}},
    });
}

TEST(CronExpressionTest, SkippedWallTimesFireOnceOnlyForFixedHours) {
    // Berlin skips 02:00-03:00 on 2024-03-31 (01:00 UTC); New York on 2024-03-10 (07:00 UTC).
    expectFirings({
        {"fixed 02:30 fires when the clock resumes", "30 2 * * *", "Europe/Berlin",
         "2024-03-30T00:00:00Z", "2024-04-30T00:00:00Z", 3,
         {"2024-03-30T01:30:00Z", "2024-03-31T01:00:00Z", "2024-04-01T00:30:00Z"}},
        {"quarter hours of a skipped hour collapse into one", "*/15 2 * * *", "Europe/Berlin",
         "2024-03-30T23:00:00Z", "2024-04-30T00:00:00Z", 2,
         {"2024-03-31T01:00:00Z", "2024-04-01T00:00:00Z"}},
        {"hourly has nothing in the missing hour", "30 * * * *", "Europe/Berlin",
         "2024-03-31T00:00:00Z", "2024-04-30T00:00:00Z", 3,
         {"2024-03-31T00:30:00Z", "2024-03-31T01:30:00Z", "2024-03-31T02:30:00Z"}},
        {"a stepped hour counts as a wildcard", "30 */2 * * *", "Europe/Berlin",
         "2024-03-30T23:00:00Z", "2024-04-30T00:00:00Z", 2,
         {"2024-03-30T23:30:00Z", "2024-03-31T02:30:00Z"}},
        {"New York 02:30", "30 2 * * *", "America/New_York", "2024-03-10T05:00:00Z",
         "2024-04-30T00:00:00Z", 2, {"2024-03-10T07:00:00Z", "2024-03-11T06:30:00Z"}},
        {"a whole skipped day fires at the resumption", "0 9 * * *", "Pacific/Apia",
         "2011-12-29T00:00:00Z", "2012-01-30T00:00:00Z", 3,
         {"2011-12-29T19:00:00Z", "2011-12-30T10:00:00Z", "2011-12-30T19:00:00Z"}},
    });
}

TEST(CronExpressionTest, RepeatedWallTimesFireOnceForFixedHoursTwiceForHourly) {
    // Berlin repeats 02:00-03:00 on 2024-10-27 (01:00 UTC); New York 01:00-02:00 on 2024-11-03.
    expectFirings({
        {"fixed 02:30 fires at the first copy", "30 2 * * *", "Europe/Berlin",
         "2024-10-26T23:00:00Z", "2024-11-30T00:00:00Z", 2,
         {"2024-10-27T00:30:00Z", "2024-10-28T01:30:00Z"}},
        {"hourly fires in both copies", "30 * * * *", "Europe/Berlin", "2024-10-26T23:00:00Z",
         "2024-11-30T00:00:00Z", 4,
         {"2024-10-26T23:30:00Z", "2024-10-27T00:30:00Z", "2024-10-27T01:30:00Z",
          "2024-10-27T02:30:00Z"}},
        {"New York fixed 01:30", "30 1 * * *", "America/New_York", "2024-11-03T04:00:00Z",
         "2024-11-30T00:00:00Z", 2, {"2024-11-03T05:30:00Z", "2024-11-04T06:30:00Z"}},
        {"from between the copies the second is not a firing", "30 1 * * *", "America/New_York",
         "2024-11-03T06:00:00Z", "2024-11-30T00:00:00Z", 1, {"2024-11-04T06:30:00Z"}},
        {"New York hourly", "30 * * * *", "America/New_York", "2024-11-03T04:00:00Z",
         "2024-11-30T00:00:00Z", 3,
         {"2024-11-03T04:30:00Z", "2024-11-03T05:30:00Z", "2024-11-03T06:30:00Z"}},
        // Sitka's clock went back a whole day at 1867-10-19 15:30 local (00:31:13 UTC), so
        // the next firing can lie on the local day before the start's.
        {"hourly after a day-long step back", "0 * * * *", "America/Sitka",
         "1867-10-19T00:01:13Z", "1867-12-01T00:00:00Z", 1, {"1867-10-19T01:01:13Z"}},
        {"a fixed hour skips the repeated day", "0 16 * * *", "America/Sitka",
         "1867-10-19T00:01:13Z", "1867-12-01T00:00:00Z", 1, {"1867-10-20T01:01:13Z"}},
        {"midnight daily across the change", "@daily", "America/New_York",
         "2024-11-02T00:00:00Z", "2024-11-30T00:00:00Z", 3,
         {"2024-11-02T04:00:00Z", "2024-11-03T04:00:00Z", "2024-11-04T05:00:00Z"}},
    });
    const CronExpression fixed("30 1 * * *");
    EXPECT_FALSE(fixed.fires(at("2024-11-03T06:30:00Z"), *TimeZone::named("America/New_York")));
}

// fireDates walks a day without offset changes in one pass; stepping
// nextFireDate firing by firing is the reference, through months that hold
// spring-forward and fall-back changes and a day-long step back.
TEST(CronExpressionTest, FiringsInARowMatchSteppingOneAtATime) {
    const struct {
        const char* zone;
        const char* start;
        int days;
    } windows[] = {
        {"Europe/Berlin", "2024-03-30T13:17:05Z", 2},
        {"Europe/Berlin", "2024-10-26T00:00:00Z", 2},
        {"America/New_York", "2024-11-02T22:59:59Z", 2},
        {"Australia/Lord_Howe", "2024-04-06T00:00:00Z", 2},
        {"America/Sitka", "1867-10-18T00:00:00Z", 2},
        {"UTC", "2024-02-28T23:59:30Z", 2},
    };
    const char* expressions[] = {"*/3 * * * *", "*/7 * * * *", "30 * * * *", "15 2,3 * * *",
                                 "0 0 * * *", "59 23 * * 1-5", "*/20 1-3 * * *"};
    for (const auto& window : windows) {
        const auto zone = TimeZone::named(window.zone);
        ASSERT_TRUE(zone) << window.zone;
        const Date start = at(window.start);
        const Date end = start.addingSeconds(86400.0 * window.days);
        for (const char* text : expressions) {
            const CronExpression cron(text);
            std::vector<Date> stepped;
            for (auto next = cron.nextFireDate(start, *zone); next && *next <= end;
                 next = cron.nextFireDate(*next, *zone))
                stepped.push_back(*next);
            SCOPED_TRACE(std::string(window.zone) + " " + window.start + " " + text);
            EXPECT_EQ(isoTexts(cron.fireDates(start, end, *zone, 100000)), isoTexts(stepped));
            // A limit that ends inside a day.
            const auto limited = cron.fireDates(start, end, *zone, 37);
            EXPECT_EQ(isoTexts(limited),
                      isoTexts({stepped.begin(),
                                stepped.begin() + std::min<std::ptrdiff_t>(37, std::ssize(stepped))}));
        }
    }
}

TEST(CronExpressionTest, SearchesStrictlyAfterTheStart) {
    const CronExpression cron("0 12 * * *");
    const auto utc = TimeZone::utc();
    const auto noon = at("2024-05-01T12:00:00Z");
    EXPECT_EQ(cron.nextFireDate(noon, utc), at("2024-05-02T12:00:00Z"));
    EXPECT_EQ(cron.nextFireDate(noon.addingSeconds(-0.5), utc), noon);
    EXPECT_EQ(cron.nextFireDate(noon.addingSeconds(-61), utc), noon);

    EXPECT_TRUE(cron.fires(noon, utc));
    EXPECT_FALSE(cron.fires(noon.addingSeconds(0.25), utc));
    EXPECT_FALSE(CronExpression("* * * * *").fires(noon.addingSeconds(30.5), utc));
    EXPECT_FALSE(cron.fires(noon.addingSeconds(60), utc));

    EXPECT_TRUE(cron.fireDates(noon, noon.addingSeconds(86400 * 5), utc, 0).empty());
    EXPECT_TRUE(cron.fireDates(noon, noon.addingSeconds(86400 * 5), utc, -1).empty());
    EXPECT_TRUE(cron.fireDates(noon, noon.addingSeconds(86399), utc, 5).empty());
    EXPECT_EQ(cron.fireDates(noon, noon.addingSeconds(86400), utc, 5),
              std::vector<Date>{at("2024-05-02T12:00:00Z")});
}

TEST(CronExpressionTest, SearchIsBoundedToAboutEightYears) {
    const auto utc = TimeZone::utc();
    EXPECT_FALSE(CronExpression("0 0 30 2 *").nextFireDate(at("2024-01-01T00:00:00Z"), utc));
    EXPECT_FALSE(CronExpression("0 0 31 4,6,9,11 *").nextFireDate(at("2024-01-01T00:00:00Z"), utc));
    EXPECT_TRUE(CronExpression("0 0 30 2 *")
                    .fireDates(at("2024-01-01T00:00:00Z"), at("2099-01-01T00:00:00Z"), utc, 9)
                    .empty());

    // Leap days on a Sunday: 2088, then 2128, forty years later.
    const CronExpression leapSunday("0 0 29 2 */7");
    EXPECT_FALSE(leapSunday.nextFireDate(at("2089-01-01T00:00:00Z"), utc));
    // The window ends 2,930 days after the start's local day.
    EXPECT_EQ(leapSunday.nextFireDate(at("2120-02-21T23:59:59Z"), utc),
              at("2128-02-29T00:00:00Z"));
    EXPECT_FALSE(leapSunday.nextFireDate(at("2120-02-20T23:59:59Z"), utc));
}

TEST(CronExpressionTest, InstantsOutsideTheCalendarRangeFindNothing) {
    const CronExpression cron("* * * * *");
    const auto utc = TimeZone::utc();
    EXPECT_FALSE(cron.nextFireDate(Date::fromUnixSeconds(1e300), utc));
    EXPECT_FALSE(cron.nextFireDate(Date::fromUnixSeconds(-1e300), utc));
    EXPECT_FALSE(cron.nextFireDate(Date::fromUnixSeconds(std::nan("")), utc));
    EXPECT_FALSE(cron.fires(Date::fromUnixSeconds(std::numeric_limits<double>::infinity()), utc));
    EXPECT_EQ(cron.nextFireDate(at("9999-12-31T23:58:00Z"), utc), at("9999-12-31T23:59:00Z"));
}

} // namespace
} // namespace tarq
