#include "workflow/expression/ExpressionDates.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tarq::workflow::dates {
namespace {

// 2024-05-01T10:00:00.250Z.
constexpr double kMorning = 1714557600250.0;

// Formatters are kept and reused: each must stay tied to both its pattern and
// its zone.
TEST(ExpressionDatesTest, AKeptFormatterAnswersForItsOwnPatternAndZone) {
    struct Case {
        const char* pattern;
        const char* zone;
        const char* expected;
    };
    const Case cases[] = {
        {"HH:mm", "UTC", "10:00"},
        {"HH:mm", "Asia/Tokyo", "19:00"},
        {"HH:mm", "Mars/Base", "10:00"}, // an unknown zone counts as UTC
        {"HH:mm:ss.SSS", "Asia/Tokyo", "19:00:00.250"},
        {"yyyy-MM-dd'T'HH:mm:ssXXXXX", "Europe/Paris", "2024-05-01T12:00:00+02:00"},
        {"yyyy-MM-dd'T'HH:mm:ssXXXXX", "America/New_York", "2024-05-01T06:00:00-04:00"},
        {"yyyy", "UTC", "2024"},
    };
    // Twice through, so that the second pass reads what the first one kept.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : cases)
            EXPECT_EQ(format(kMorning, c.pattern, c.zone), c.expected)
                << c.pattern << " in " << c.zone << ", pass " << pass;
    }
    using std::chrono::hours;
    const Instant tenUTC(std::chrono::seconds(1714557600));
    EXPECT_EQ(parse("2024-05-01 10:00:00", "Asia/Tokyo"), tenUTC - hours(9));
    EXPECT_EQ(parse("2024-05-01 10:00:00", "Europe/Paris"), tenUTC - hours(2));
    EXPECT_EQ(parse("2024-05-01 10:00:00", "UTC"), tenUTC);
}

// Patterns can come from a workflow, so the formatters kept are bounded; many
// more patterns than that are still each written as they say.
TEST(ExpressionDatesTest, KeepsABoundedNumberOfFormatters) {
    for (int pass = 0; pass < 2; ++pass) {
        for (int index = 0; index < 500; ++index)
            ASSERT_EQ(format(kMorning, fmt::format("'p{}' HH", index), "UTC"), fmt::format("p{} 10", index))
                << "pass " << pass;
    }
    EXPECT_GT(keptFormatterCount(), 0u);
    EXPECT_LT(keptFormatterCount(), 500u); // fewer than the patterns asked for
}

// A formatter is shared by every thread that asks for its pattern and zone.
TEST(ExpressionDatesTest, ThreadsFormatAndReadWithTheSamePatternsAtOnce) {
    constexpr int kThreads = 8;
    std::atomic<int> wrong = 0;
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([thread, &wrong] {
            // Each thread its own day of May, so that a mixed-up answer shows.
            const double day = kMorning + thread * 86'400'000.0;
            const std::string date = fmt::format("2024-05-{:02}", thread + 1);
            const Instant midnightInTokyo =
                Instant(std::chrono::seconds(1714489200 + thread * 86'400)); // 2024-05-01 00:00 +09:00
            for (int round = 0; round < 400; ++round) {
                if (format(day, "yyyy-MM-dd HH:mm:ss.SSS", "Asia/Tokyo") != date + " 19:00:00.250"
                    || format(day, "yyyy-MM-dd", "UTC") != date
                    || parse(date, "Asia/Tokyo") != midnightInTokyo)
                    ++wrong;
            }
        });
    }
    threads.clear();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace tarq::workflow::dates
