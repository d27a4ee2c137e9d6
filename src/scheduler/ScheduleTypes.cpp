#include "scheduler/ScheduleTypes.h"

#include "core/CronExpression.h"
#include "core/NumberText.h"
#include "core/Regex.h"
#include "core/TimeZone.h"
#include "core/UUID.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tarq::scheduler {
namespace {

// Tabs and Unicode space separators only: line breaks count as content.
bool isBlankPath(std::string_view path) {
    static const auto blank = Regex::compile("[\\t\\p{Zs}]*");
    const auto whole = blank->matchesWhole(path);
    return whole && *whole;
}

template <class... Visitors> struct Overloaded : Visitors... {
    using Visitors::operator()...;
};

} // namespace

std::string_view triggerKind(const TriggerSpec& trigger) {
    return std::visit([](const auto& spec) { return std::string_view(spec.caseName); }, trigger);
}

bool isTimeBased(const TriggerSpec& trigger) {
    return std::holds_alternative<TriggerCases::Cron>(trigger) ||
           std::holds_alternative<TriggerCases::Once>(trigger) ||
           std::holds_alternative<TriggerCases::Interval>(trigger);
}

namespace {

bool isValidInterval(double seconds) {
    return std::isfinite(seconds) && seconds >= 1;
}

std::optional<Date> nextCron(const TriggerCases::Cron& cron, Date after) {
    const auto expression = CronExpression::parse(cron.expression);
    if (!expression)
        return std::nullopt;
    if (!cron.timezone)
        return expression->nextFireDate(after, TimeZone::current());
    const auto zone = TimeZone::named(*cron.timezone);
    if (!zone)
        return std::nullopt;
    return expression->nextFireDate(after, *zone);
}

std::optional<Date> nextInterval(double seconds, Date after, Date anchor) {
    if (!isValidInterval(seconds))
        return std::nullopt;
    double k = std::max(std::floor(after.secondsSince(anchor) / seconds) + 1, 1.0);
    Date candidate = anchor.addingSeconds(seconds * k);
    while (!(candidate > after)) {
        k += 1;
        candidate = anchor.addingSeconds(seconds * k);
    }
    return candidate;
}

std::optional<Date> latestInterval(double seconds, Date after, Date atOrBefore, Date anchor) {
    if (!isValidInterval(seconds))
        return std::nullopt;
    double k = std::floor(atOrBefore.secondsSince(anchor) / seconds);
    if (k < 1)
        return std::nullopt;
    while (anchor.addingSeconds(seconds * k) > atOrBefore) {
        k -= 1;
        if (k < 1)
            return std::nullopt;
    }
    const Date candidate = anchor.addingSeconds(seconds * k);
    if (candidate > after)
        return candidate;
    return std::nullopt;
}

// Binary search over whole seconds: firings are whole seconds, so the window's
// firings need not be walked.
std::optional<Date> latestCron(const TriggerCases::Cron& cron, Date after, Date atOrBefore) {
    const auto first = nextCron(cron, after);
    if (!first || *first > atOrBefore)
        return std::nullopt;
    auto lo = static_cast<std::int64_t>(std::floor(after.unixSeconds()));
    auto hi = static_cast<std::int64_t>(std::floor(atOrBefore.unixSeconds()));
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        const auto next = nextCron(cron, Date::fromUnixSeconds(double(mid)));
        if (next && !(*next > atOrBefore))
            lo = mid;
        else
            hi = mid;
    }
    return nextCron(cron, Date::fromUnixSeconds(double(lo)));
}

} // namespace

std::optional<Date> nextFireDate(const TriggerSpec& trigger, Date after, Date anchor) {
    if (const auto* interval = std::get_if<TriggerCases::Interval>(&trigger))
        return nextInterval(interval->seconds, after, anchor);
    if (const auto* once = std::get_if<TriggerCases::Once>(&trigger))
        return once->at > after ? std::optional(once->at) : std::nullopt;
    if (const auto* cron = std::get_if<TriggerCases::Cron>(&trigger))
        return nextCron(*cron, after);
    return std::nullopt;
}

std::optional<Date> latestFireDate(const TriggerSpec& trigger, Date after, Date atOrBefore,
                                   Date anchor) {
    if (!(after < atOrBefore))
        return std::nullopt;
    if (const auto* once = std::get_if<TriggerCases::Once>(&trigger))
        return once->at > after && !(once->at > atOrBefore) ? std::optional(once->at)
                                                             : std::nullopt;
    if (const auto* interval = std::get_if<TriggerCases::Interval>(&trigger))
        return latestInterval(interval->seconds, after, atOrBefore, anchor);
    if (const auto* cron = std::get_if<TriggerCases::Cron>(&trigger))
        return latestCron(*cron, after, atOrBefore);
    return std::nullopt;
}

std::vector<std::string> triggerProblems(const TriggerSpec& trigger) {
    std::vector<std::string> problems;
    std::visit(Overloaded{
                   [&](const TriggerCases::Cron& cron) {
                       if (auto parsed = CronExpression::parse(cron.expression); !parsed)
                           problems.push_back(parsed.error().description());
                       if (cron.timezone && !TimeZone::named(*cron.timezone))
                           problems.push_back(
                               fmt::format("unknown time zone '{}'", *cron.timezone));
                   },
                   [&](const TriggerCases::Interval& interval) {
                       if (!(std::isfinite(interval.seconds) && interval.seconds >= 1))
                           problems.push_back(
                               fmt::format("interval must be at least 1 second (got {})",
                                           doubleWithFraction(interval.seconds)));
                   },
                   [&](const TriggerCases::FileChange& change) {
                       if (isBlankPath(change.path))
                           problems.push_back("fileChange path is empty");
                       if (!(std::isfinite(change.debounceSeconds) && change.debounceSeconds >= 0))
                           problems.push_back("debounceSeconds must be zero or positive");
                   },
                   [&](const TriggerCases::AppLaunch& launch) {
                       if (launch.bundleID.empty())
                           problems.push_back("appLaunch bundleID is empty");
                   },
                   [](const auto&) {},
               },
               trigger);
    return problems;
}

std::int64_t capacity(const ConcurrencyPolicy& policy) {
    if (const auto* parallel = std::get_if<ConcurrencyCases::Parallel>(&policy))
        return parallel->max >= 2 ? parallel->max : 1;
    return 1;
}

std::vector<std::string> Schedule::problems() const {
    auto problems = triggerProblems(trigger);
    if (id.empty())
        problems.push_back("id is empty");
    if (workflowID.empty())
        problems.push_back("workflowID is empty");
    if (maxRetries < 0)
        problems.push_back("maxRetries must be zero or positive");
    if (retryBackoffSeconds < 0)
        problems.push_back("retryBackoffSeconds must be zero or positive");
    if (const auto* all = std::get_if<MissedRunCases::RunAll>(&missedRunPolicy); all && all->max < 1)
        problems.push_back("runAll(max:) must be at least 1");
    if (const auto* parallel = std::get_if<ConcurrencyCases::Parallel>(&concurrency);
        parallel && parallel->max < 1)
        problems.push_back("parallel(max:) must be at least 1");
    return problems;
}

std::string QueueItem::dedupKeyFor(std::string_view scheduleID, Date instant) {
    // std::round rounds halves away from zero.
    const auto milliseconds = static_cast<std::int64_t>(std::round(instant.unixMilliseconds()));
    return fmt::format("{}@{}", scheduleID, milliseconds);
}

const std::optional<std::string>& launchRunID(const RunLaunchResult& result) {
    return std::visit([](const auto& value) -> const std::optional<std::string>& {
        return value.runID;
    }, result);
}

QueueItem newQueueItem(const Schedule& schedule, Date dueAt, Date enqueuedAt,
                       std::string dedupKey, std::string reason, QueueItem::Status status) {
    QueueItem item;
    item.id = randomUUIDString();
    item.scheduleID = schedule.id;
    item.workflowID = schedule.workflowID;
    item.dueAt = dueAt;
    item.enqueuedAt = enqueuedAt;
    item.status = status;
    item.dedupKey = std::move(dedupKey);
    item.reason = std::move(reason);
    return item;
}

bool isTerminal(QueueItem::Status status) {
    switch (status) {
    case QueueItem::Status::succeeded:
    case QueueItem::Status::failed:
    case QueueItem::Status::skipped:
    case QueueItem::Status::canceled:
        return true;
    case QueueItem::Status::pending:
    case QueueItem::Status::running:
    case QueueItem::Status::waitingApproval:
        return false;
    }
    std::unreachable();
}

} // namespace tarq::scheduler
