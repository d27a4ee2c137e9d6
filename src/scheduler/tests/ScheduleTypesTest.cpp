#include "scheduler/ScheduleTypes.h"

#include "core/Coding.h"

#include <gtest/gtest.h>

namespace tarq::scheduler {
namespace {

Date at(double seconds) {
    return Date::fromReferenceSeconds(700'000'000 + seconds);
}

Date utc(const char* text) {
    return *Date::fromISO8601(text);
}

Schedule schedule(std::string id, Date createdAt) {
    Schedule made;
    made.id = std::move(id);
    made.workflowID = "flow";
    made.name = "Nightly";
    made.trigger = TriggerCases::Cron{"0 3 * * *", "Europe/Berlin"};
    made.missedRunPolicy = MissedRunCases::RunAll{3};
    made.concurrency = ConcurrencyCases::Queue{};
    made.createdAt = createdAt;
    return made;
}

QueueItem item(std::string id, Date dueAt, Date enqueuedAt) {
    QueueItem made;
    made.id = id;
    made.scheduleID = "s";
    made.workflowID = "flow";
    made.dueAt = dueAt;
    made.enqueuedAt = enqueuedAt;
    made.dedupKey = "key-" + id;
    return made;
}

TEST(ScheduleTypesTest, ProblemsComeInOrderAndValuesKeepTheirStoredForm) {
    Schedule bad = schedule("", at(0));
    bad.workflowID = "";
    bad.trigger = TriggerCases::AppLaunch{""};
    bad.maxRetries = -1;
    bad.retryBackoffSeconds = -5;
    bad.missedRunPolicy = MissedRunCases::RunAll{0};
    bad.concurrency = ConcurrencyCases::Parallel{0};
    EXPECT_EQ(bad.problems(),
              (std::vector<std::string>{"appLaunch bundleID is empty", "id is empty",
                                        "workflowID is empty", "maxRetries must be zero or positive",
                                        "retryBackoffSeconds must be zero or positive",
                                        "runAll(max:) must be at least 1",
                                        "parallel(max:) must be at least 1"}));
    EXPECT_TRUE(schedule(" ", at(0)).problems().empty());
    EXPECT_EQ(triggerProblems(TriggerCases::Interval{0.5}),
              std::vector<std::string>{"interval must be at least 1 second (got 0.5)"});
    EXPECT_EQ(triggerProblems(TriggerCases::Cron{"0 3 * * *", "Mars/Base"}),
              std::vector<std::string>{"unknown time zone 'Mars/Base'"});
    EXPECT_EQ(triggerProblems(TriggerCases::FileChange{" \t", false, std::nullopt, -1}),
              (std::vector<std::string>{"fileChange path is empty",
                                        "debounceSeconds must be zero or positive"}));

    for (auto [max, expected] : {std::pair{1, 1}, {0, 1}, {-3, 1}, {5, 5}})
        EXPECT_EQ(capacity(ConcurrencyCases::Parallel{max}), expected) << max;

    const Date nine = Date::fromUnixSeconds(1709283600);
    EXPECT_EQ(QueueItem::dedupKeyFor("daily-report", nine), "daily-report@1709283600000");
    EXPECT_EQ(QueueItem::dedupKeyFor("d", Date::fromUnixSeconds(1709283600.0625)), "d@1709283600063");
    EXPECT_EQ(QueueItem::dedupKeyFor("d", Date::fromUnixSeconds(1709283600.0624)), "d@1709283600062");

    const Schedule good = schedule("s", at(5));
    const JSONValue stored = encode(good);
    EXPECT_EQ(decode<Schedule>(stored), good);
    EXPECT_EQ(stored.find("lastEvaluatedAt"), nullptr);
    JSONValue withoutRetries = stored;
    withoutRetries.remove("maxRetries");
    EXPECT_THROW(decode<Schedule>(withoutRetries), DecodingError);
    JSONValue twoPolicies = stored;
    twoPolicies.set("concurrency", JSONValue::parse(R"({"queue":{},"parallel":{"max":2}})"));
    EXPECT_THROW(decode<Schedule>(twoPolicies), DecodingError);
    JSONValue badStatus = encode(item("i", at(0), at(0)));
    badStatus.set("status", "later");
    EXPECT_THROW(decode<QueueItem>(badStatus), DecodingError);
}

TEST(TriggerSpecTest, NextAndLatestFiringsOfEachTimeTrigger) {
    const Date t = at(0);
    const TriggerSpec minute = TriggerCases::Interval{60};
    const TriggerSpec hourly = TriggerCases::Cron{"0 * * * *", "UTC"};
    const TriggerSpec once = TriggerCases::Once{t};
    struct Row {
        const char* label;
        TriggerSpec trigger;
        std::optional<Date> after, atOrBefore; // latest when both are set, else next after `after`
        std::optional<Date> expected;
    };
    const std::vector<Row> rows = {
        {"interval from its anchor", minute, t, {}, at(60)},
        {"interval on a firing", minute, at(60), {}, at(120)},
        {"interval before its anchor", minute, at(-1000), {}, at(60)},
        {"interval latest", minute, at(100), at(180), at(180)},
        {"interval empty window", minute, t, at(59), std::nullopt},
        {"interval equal bounds", minute, at(60), at(60), std::nullopt},
        {"interval under a second", TriggerCases::Interval{0.5}, t, {}, std::nullopt},
        {"once at its instant", once, t, {}, std::nullopt},
        {"once a millisecond before", once, at(-0.001), {}, t},
        {"once latest inside", once, at(-1), t, t},
        {"once latest after", once, t, at(1), std::nullopt},
        {"cron latest", hourly, utc("2024-03-01T09:30:00Z"), utc("2024-03-01T12:10:00Z"),
         utc("2024-03-01T12:00:00Z")},
        {"cron latest none", hourly, utc("2024-03-01T09:30:00Z"), utc("2024-03-01T09:59:00Z"),
         std::nullopt},
        {"cron latest on the bound", hourly, utc("2024-03-01T08:59:59Z"),
         utc("2024-03-01T09:00:00Z"), utc("2024-03-01T09:00:00Z")},
        {"cron unknown zone", TriggerCases::Cron{"0 * * * *", "Nowhere/Else"}, t, {}, std::nullopt},
        {"event trigger", TriggerCases::Login{}, t, {}, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto got = row.atOrBefore ? latestFireDate(row.trigger, *row.after, *row.atOrBefore, t)
                                        : nextFireDate(row.trigger, *row.after, t);
        EXPECT_EQ(got, row.expected) << row.label;
    }
    EXPECT_EQ(triggerProblems(TriggerCases::Cron{"nope", "Nowhere/Else"}).size(), 2u);
    EXPECT_EQ(encode(TriggerSpec(TriggerCases::Login{})).serialized(), R"({"login":{}})");
    EXPECT_TRUE(isTimeBased(once));
    EXPECT_FALSE(isTimeBased(TriggerCases::Manual{}));
}

} // namespace
} // namespace tarq::scheduler
