#include "core/Date.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tarq {
namespace {

// 2024-05-01T12:00:00Z
constexpr double kMayDayUnix = 1714564800.0;
constexpr double kMayDayReference = kMayDayUnix - 978307200.0;

TEST(DateTest, ConvertsBetweenItsForms) {
    const Date date = Date::fromUnixSeconds(kMayDayUnix + 0.25);
    EXPECT_EQ(date.referenceSeconds(), kMayDayReference + 0.25);
    EXPECT_EQ(date.unixMilliseconds(), (kMayDayUnix + 0.25) * 1000.0);
    EXPECT_EQ(Date::fromUnixMilliseconds(date.unixMilliseconds()), date);
    EXPECT_EQ(Date::fromReferenceSeconds(kMayDayReference + 0.25), date);
    EXPECT_EQ(Date().unixSeconds(), 978307200.0);

    const auto point = date.timePoint();
    EXPECT_EQ(
        std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count(),
        1714564800250);
    EXPECT_EQ(Date::fromTimePoint(point), date);
}

TEST(DateTest, TimePointSaturatesInsteadOfOverflowing) {
    using Clock = std::chrono::system_clock;
    EXPECT_EQ(Date::fromReferenceSeconds(1e30).timePoint(), Clock::time_point::max());
    EXPECT_EQ(Date::fromReferenceSeconds(-1e30).timePoint(), Clock::time_point::min());
    EXPECT_EQ(Date::fromReferenceSeconds(std::nan("")).timePoint(), Clock::time_point());
}

TEST(DateTest, NowLiesBetweenTwoClockReadings) {
    const Date before = Date::fromTimePoint(std::chrono::system_clock::now());
    const Date now = Date::now();
    const Date after = Date::fromTimePoint(std::chrono::system_clock::now());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(DateTest, ComparesAndMeasures) {
    const Date early = Date::fromReferenceSeconds(10);
    const Date late = early.addingSeconds(5.5);
    EXPECT_LT(early, late);
    EXPECT_GT(late, early);
    EXPECT_NE(early, late);
    EXPECT_EQ(late.secondsSince(early), 5.5);
    EXPECT_EQ(Date::fromReferenceSeconds(0.0), Date::fromReferenceSeconds(-0.0));
    EXPECT_EQ(std::hash<Date>{}(Date::fromReferenceSeconds(0.0)),
              std::hash<Date>{}(Date::fromReferenceSeconds(-0.0)));
}

TEST(DateTest, WritesISO8601WithoutTheFraction) {
    struct Case {
        double unixSeconds;
        const char* text;
    };
    const Case cases[] = {
        {kMayDayUnix, "2024-05-01T12:00:00Z"},
        {kMayDayUnix + 0.999, "2024-05-01T12:00:00Z"},
        {0.0, "1970-01-01T00:00:00Z"},
        {-0.5, "1969-12-31T23:59:59Z"}, // rounded down, not towards zero
        {951782400.0, "2000-02-29T00:00:00Z"},
        {-62135596800.0, "0001-01-01T00:00:00Z"},
        {253402300799.0, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Date::fromUnixSeconds(c.unixSeconds).iso8601(), c.text) << c.unixSeconds;

    const double unwritable[] = {-62135596801.0, 253402300800.0, std::nan(""),
                                 std::numeric_limits<double>::infinity()};
    for (const double seconds : unwritable)
        EXPECT_THROW(Date::fromUnixSeconds(seconds).iso8601(), std::out_of_range) << seconds;
}

TEST(DateTest, ReadsISO8601Strictly) {
    struct Case {
        const char* text;
        std::optional<double> unixSeconds;
    };
    const Case cases[] = {
        {"2024-05-01T12:00:00Z", kMayDayUnix},
        {"2024-05-01T14:30:00+02:30", kMayDayUnix},
        {"2024-05-01T07:00:00-05:00", kMayDayUnix},
        {"2000-02-29T00:00:00Z", 951782400.0},
        {"0001-01-01T00:00:00Z", -62135596800.0},
        {"2024-05-01T12:00:00.5Z", std::nullopt},
        {"2024-05-01T12:00:00", std::nullopt},
        {"2024-05-01 12:00:00Z", std::nullopt},
        {"2024-05-01t12:00:00z", std::nullopt},
        {"2024-5-01T12:00:00Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T12:60:00Z", std::nullopt},
        {"2024-05-01T12:00:60Z", std::nullopt},
        {"0000-01-01T00:00:00Z", std::nullopt},
        {"2024-05-01T12:00:00+0200", std::nullopt},
        {"2024-05-01T12:00:00+24:00", std::nullopt},
        {"2024-05-01T12:00:00Z ", std::nullopt},
        {"+024-05-01T12:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto date = Date::fromISO8601(c.text);
        ASSERT_EQ(date.has_value(), c.unixSeconds.has_value()) << "'" << c.text << "'";
        if (date) {
            EXPECT_EQ(date->unixSeconds(), *c.unixSeconds) << c.text;
        }
    }
}

TEST(DateTest, ISO8601RoundTripsWholeSeconds) {
    const Date date = Date::fromUnixSeconds(1234567890.0);
    EXPECT_EQ(Date::fromISO8601(date.iso8601()), date);
}

} // namespace
} // namespace tarq
