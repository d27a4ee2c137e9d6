#include "core/TimeZone.h"

#include "core/Date.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace tarq {
namespace {

std::int64_t unixSeconds(const char* iso) {
    return static_cast<std::int64_t>(Date::fromISO8601(iso)->unixSeconds());
}

// Wall-clock seconds of a local date and time, counted as if it were UTC.
std::int64_t wall(const char* localISO) {
    return unixSeconds(localISO);
}

TEST(TimeZoneTest, KnowsZonesByIdentifierOnly) {
    ASSERT_TRUE(TimeZone::named("Europe/Berlin"));
    EXPECT_EQ(TimeZone::named("Europe/Berlin")->identifier(), "Europe/Berlin");
    EXPECT_EQ(TimeZone::utc().identifier(), "UTC");
    EXPECT_EQ(TimeZone::named("GMT+02:00")->offsetSeconds(0), 7200);
    EXPECT_FALSE(TimeZone::named("Nowhere/Else"));
    EXPECT_FALSE(TimeZone::named(""));
    EXPECT_FALSE(TimeZone::named(std::string(300, 'A')));
}

TEST(TimeZoneTest, OffsetFollowsDaylightSaving) {
    const auto berlin = *TimeZone::named("Europe/Berlin");
    EXPECT_EQ(berlin.offsetSeconds(unixSeconds("2024-01-15T12:00:00Z")), 3600);
    EXPECT_EQ(berlin.offsetSeconds(unixSeconds("2024-03-31T00:59:59Z")), 3600);
    EXPECT_EQ(berlin.offsetSeconds(unixSeconds("2024-03-31T01:00:00Z")), 7200);
    const auto newYork = *TimeZone::named("America/New_York");
    EXPECT_EQ(newYork.offsetSeconds(unixSeconds("2024-07-01T00:00:00Z")), -4 * 3600);
    EXPECT_EQ(newYork.offsetSeconds(unixSeconds("2024-12-01T00:00:00Z")), -5 * 3600);
}

TEST(TimeZoneTest, RememberedSpansAgreeWithTheZone) {
    // Zones with ordinary, half-hour, day-long and historical changes.
    const char* names[] = {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe",
                           "Pacific/Apia", "America/Sitka", "UTC"};
    const auto from = unixSeconds("1867-01-01T00:00:00Z");
    const auto until = unixSeconds("2045-01-01T00:00:00Z");
    for (const auto* name : names) {
        SCOPED_TRACE(name);
        const auto zone = *TimeZone::named(name);
        ZoneOffsets remembered(zone);
        // A step that drifts through every hour of the day and meets every span.
        for (auto instant = from; instant < until; instant += 9 * 86400 + 3599) {
            const auto span = zone.offsetSpan(instant);
            ASSERT_TRUE(span.contains(instant));
            ASSERT_EQ(span.offset, zone.offsetSeconds(instant));
            if (span.from != std::numeric_limits<std::int64_t>::min()) {
                ASSERT_EQ(zone.offsetSeconds(span.from), span.offset) << instant;
            }
            if (span.until != std::numeric_limits<std::int64_t>::max()) {
                ASSERT_EQ(zone.offsetSeconds(span.until - 1), span.offset) << instant;
            }
            ASSERT_EQ(remembered.offsetSeconds(instant), span.offset) << instant;
            ASSERT_EQ(remembered.offsetSeconds(instant - 86400), zone.offsetSeconds(instant - 86400))
                << instant;
        }
    }
}

// Sets TZ to each zone named and prints what the process then finds. A child
// of its own, with no other thread: this process may not add TZ while others
// read the environment, and an empty TZ is UTC, not an unset one.
TARQ_CHILD_BODY(currentZones) {
    for (const auto& zone : arguments) {
        ::setenv("TZ", zone.c_str(), 1);
        std::printf("%s\n", TimeZone::current().identifier().c_str());
    }
    return 0;
}

TEST(TimeZoneTest, CurrentFollowsTheTZVariable) {
    const auto child = test::runChild("currentZones", {}, {"Asia/Tokyo", "America/New_York"});
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.output, "Asia/Tokyo\nAmerica/New_York\n");
}

TEST(TimeZoneTest, ResolvesSkippedAndRepeatedWallTimes) {
    using Resolution = LocalTime::Resolution;
    const auto berlin = *TimeZone::named("Europe/Berlin");
    const auto newYork = *TimeZone::named("America/New_York");
    struct Case {
        const char* label;
        const TimeZone& zone;
        std::int64_t wallSeconds;
        Resolution expected;
    };
    const Case cases[] = {
        {"ordinary winter time", berlin, wall("2024-01-15T09:00:00Z"),
         LocalTime::Single{unixSeconds("2024-01-15T08:00:00Z")}},
        {"the day before a change", berlin, wall("2024-03-30T02:30:00Z"),
         LocalTime::Single{unixSeconds("2024-03-30T01:30:00Z")}},
        {"skipped: resumes at 03:00 summer time", berlin, wall("2024-03-31T02:30:00Z"),
         LocalTime::Shifted{unixSeconds("2024-03-31T01:00:00Z")}},
        {"first second of the skipped hour", berlin, wall("2024-03-31T02:00:00Z"),
         LocalTime::Shifted{unixSeconds("2024-03-31T01:00:00Z")}},
        {"first second after the gap", berlin, wall("2024-03-31T03:00:00Z"),
         LocalTime::Single{unixSeconds("2024-03-31T01:00:00Z")}},
        {"repeated, summer copy first", berlin, wall("2024-10-27T02:30:00Z"),
         LocalTime::Repeated{unixSeconds("2024-10-27T00:30:00Z"),
                             unixSeconds("2024-10-27T01:30:00Z")}},
        {"New York fall back", newYork, wall("2024-11-03T01:30:00Z"),
         LocalTime::Repeated{unixSeconds("2024-11-03T05:30:00Z"),
                             unixSeconds("2024-11-03T06:30:00Z")}},
        {"New York spring forward", newYork, wall("2024-03-10T02:59:59Z"),
         LocalTime::Shifted{unixSeconds("2024-03-10T07:00:00Z")}},
        {"UTC never jumps", TimeZone::utc(), wall("2024-03-31T02:30:00Z"),
         LocalTime::Single{unixSeconds("2024-03-31T02:30:00Z")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalTime::resolve(c.wallSeconds, c.zone), c.expected) << c.label;
    }
}

} // namespace
} // namespace tarq
