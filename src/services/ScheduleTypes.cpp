#include "services/ScheduleTypes.h"

#include "core/CronExpression.h"
#include "core/NumberText.h"
#include "core/Regex.h"
#include "core/TimeZone.h"

#include <fmt/format.h>

#include <cmath>

namespace tarq::services {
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

} // namespace tarq::services
