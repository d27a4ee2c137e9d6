#include "features/scheduler/ScheduleDraft.h"

#include "features/scheduler/ScheduleValues.h"

#include "core/CronExpression.h"
#include "core/PathResolver.h"
#include "core/TimeZone.h"
#include "core/UUID.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarq::features::scheduler {

ScheduleDraft::ScheduleDraft(Date now) : onceAt(now.addingSeconds(3600)) {}

ScheduleDraft ScheduleDraft::of(const Schedule& schedule, Date now) {
    ScheduleDraft draft(now);
    draft.workflowID = schedule.workflowID;
    draft.name = schedule.name;
    draft.enabled = schedule.enabled;
    draft.maxRetries = static_cast<int>(schedule.maxRetries);
    draft.backoff = schedule.retryBackoffSeconds;
    draft.parameterTexts = ScheduleValues::texts(schedule.parameters);
    std::visit(
        [&](const auto& policy) {
            using T = std::decay_t<decltype(policy)>;
            if constexpr (std::is_same_v<T, MissedRunCases::Skip>) {
                draft.missed = Missed::skip;
            } else if constexpr (std::is_same_v<T, MissedRunCases::RunOnce>) {
                draft.missed = Missed::runOnce;
            } else {
                draft.missed = Missed::runAll;
                draft.missedMax = static_cast<int>(policy.max);
            }
        },
        schedule.missedRunPolicy);
    std::visit(
        [&](const auto& policy) {
            using T = std::decay_t<decltype(policy)>;
            if constexpr (std::is_same_v<T, ConcurrencyCases::SkipIfRunning>) {
                draft.concurrency = Concurrency::skipIfRunning;
            } else if constexpr (std::is_same_v<T, ConcurrencyCases::Queue>) {
                draft.concurrency = Concurrency::queue;
            } else {
                draft.concurrency = Concurrency::parallel;
                draft.parallelMax = static_cast<int>(policy.max);
            }
        },
        schedule.concurrency);
    std::visit(
        [&](const auto& trigger) {
            using T = std::decay_t<decltype(trigger)>;
            if constexpr (std::is_same_v<T, TriggerCases::Cron>) {
                draft.kind = Kind::cron;
                draft.rawCron = trigger.expression;
                draft.timezone = trigger.timezone.value_or("");
                if (const auto preset = CronPreset::match(trigger.expression))
                    draft.apply(*preset);
                else
                    draft.useRawCron = true;
            } else if constexpr (std::is_same_v<T, TriggerCases::Once>) {
                draft.kind = Kind::once;
                draft.onceAt = trigger.at;
            } else if constexpr (std::is_same_v<T, TriggerCases::Interval>) {
                draft.kind = Kind::interval;
                const double seconds = trigger.seconds;
                const auto fits = [seconds](double unit) {
                    return seconds >= unit && std::fmod(seconds, unit) == 0;
                };
                draft.intervalUnit = fits(86400)  ? IntervalUnit::days
                                     : fits(3600) ? IntervalUnit::hours
                                     : fits(60)   ? IntervalUnit::minutes
                                                  : IntervalUnit::seconds;
                draft.intervalValue = seconds / unitSeconds(draft.intervalUnit);
            } else if constexpr (std::is_same_v<T, TriggerCases::FileChange>) {
                draft.kind = Kind::fileChange;
                draft.path = trigger.path;
                draft.recursive = trigger.recursive;
                draft.glob = trigger.glob.value_or("");
                // A wait stored before it had bounds is brought into them.
                if (std::isfinite(trigger.debounceSeconds))
                    draft.debounce = std::clamp(trigger.debounceSeconds, 0.0, kMaxDebounceSeconds);
            } else if constexpr (std::is_same_v<T, TriggerCases::AppLaunch>) {
                draft.kind = Kind::appLaunch;
                draft.bundleID = trigger.bundleID;
            } else if constexpr (std::is_same_v<T, TriggerCases::Login>) {
                draft.kind = Kind::login;
            } else if constexpr (std::is_same_v<T, TriggerCases::PowerConnected>) {
                draft.kind = Kind::powerConnected;
            } else if constexpr (std::is_same_v<T, TriggerCases::NetworkAvailable>) {
                draft.kind = Kind::networkAvailable;
            } else {
                draft.kind = Kind::cron; // manual: saved as a new draft's cron
            }
        },
        schedule.trigger);
    return draft;
}

CronPreset ScheduleDraft::preset() const {
    switch (shape) {
    case BuilderShape::minutes:
        return {CronPreset::EveryMinutes{everyMinutes}};
    case BuilderShape::hourly:
        return {CronPreset::Hourly{minute}};
    case BuilderShape::daily:
        return {CronPreset::Daily{hour, minute}};
    case BuilderShape::weekdays:
        return {CronPreset::Weekdays{hour, minute}};
    case BuilderShape::weekly:
        return {CronPreset::Weekly{weekdays, hour, minute}};
    case BuilderShape::monthly:
        return {CronPreset::Monthly{dayOfMonth, hour, minute}};
    }
    std::unreachable();
}

void ScheduleDraft::apply(const CronPreset& preset) {
    useRawCron = false;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, CronPreset::EveryMinutes>) {
                shape = BuilderShape::minutes;
                everyMinutes = value.minutes;
            } else if constexpr (std::is_same_v<T, CronPreset::Hourly>) {
                shape = BuilderShape::hourly;
                minute = value.minute;
            } else if constexpr (std::is_same_v<T, CronPreset::Daily>) {
                shape = BuilderShape::daily;
                hour = value.hour;
                minute = value.minute;
            } else if constexpr (std::is_same_v<T, CronPreset::Weekdays>) {
                shape = BuilderShape::weekdays;
                hour = value.hour;
                minute = value.minute;
            } else if constexpr (std::is_same_v<T, CronPreset::Weekly>) {
                shape = BuilderShape::weekly;
                weekdays = value.days;
                hour = value.hour;
                minute = value.minute;
            } else {
                shape = BuilderShape::monthly;
                dayOfMonth = value.day;
                hour = value.hour;
                minute = value.minute;
            }
        },
        preset.value);
}

std::string ScheduleDraft::cronExpression() const {
    return useRawCron ? TriggerDescriber::trimBlanks(rawCron) : preset().expression();
}

TriggerSpec ScheduleDraft::trigger() const {
    switch (kind) {
    case Kind::cron:
        return TriggerCases::Cron{cronExpression(),
                                  timezone.empty() ? std::nullopt : std::optional(timezone)};
    case Kind::once:
        return TriggerCases::Once{onceAt};
    case Kind::interval:
        return TriggerCases::Interval{intervalValue * unitSeconds(intervalUnit)};
    case Kind::fileChange:
        return TriggerCases::FileChange{path, recursive,
                                        glob.empty() ? std::nullopt : std::optional(glob), debounce};
    case Kind::login:
        return TriggerCases::Login{};
    case Kind::appLaunch:
        return TriggerCases::AppLaunch{TriggerDescriber::trimBlanks(bundleID)};
    case Kind::powerConnected:
        return TriggerCases::PowerConnected{};
    case Kind::networkAvailable:
        return TriggerCases::NetworkAvailable{};
    }
    std::unreachable();
}

std::vector<std::string> ScheduleDraft::problems(Date now) const {
    std::vector<std::string> found;
    if (workflowID.empty())
        found.emplace_back("Choose a workflow.");
    switch (kind) {
    case Kind::cron:
        if (const auto preview = cronPreview(now, 5); !preview)
            found.push_back(preview.error().description);
        if (!useRawCron && shape == BuilderShape::weekly && weekdays.empty())
            found.emplace_back("Choose at least one day of the week.");
        break;
    case Kind::once:
        if (!(onceAt > now))
            found.emplace_back("The date is in the past: it would never run.");
        break;
    case Kind::interval:
        if (auto problem = intervalProblem())
            found.push_back(std::move(*problem));
        break;
    case Kind::fileChange:
        if (TriggerDescriber::trimBlanks(path).empty())
            found.emplace_back("Choose the folder to watch.");
        if (!(debounce >= 0 && debounce <= kMaxDebounceSeconds))
            found.emplace_back("The wait after the last change can be from 0 to 3,600 seconds.");
        break;
    case Kind::appLaunch:
        if (TriggerDescriber::trimBlanks(bundleID).empty())
            found.emplace_back("Choose the application.");
        break;
    case Kind::login:
    case Kind::powerConnected:
    case Kind::networkAvailable:
        break;
    }
    if (missed == Missed::runAll && missedMax < 1)
        found.emplace_back("Catch-up needs at least one run.");
    return found;
}

// The parts of a cron text as its parser splits them: runs of other than
// spaces and tabs.
static std::size_t cronPartCount(std::string_view text) {
    std::size_t parts = 0;
    bool inPart = false;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\t';
        if (!blank && !inPart)
            ++parts;
        inPart = !blank;
    }
    return parts;
}

std::expected<std::vector<Date>, CronPreviewError> ScheduleDraft::cronPreview(Date now, int count) const {
    std::optional<TimeZone> zone = timezone.empty() ? TimeZone::current() : TimeZone::named(timezone);
    if (!zone)
        return std::unexpected(CronPreviewError{fmt::format("Unknown time zone “{}”.", timezone)});
    const std::string text = cronExpression();
    const auto expression = CronExpression::parse(text);
    if (!expression) {
        const CronParseError& error = expression.error();
        if (error.field())
            return std::unexpected(CronPreviewError{
                fmt::format("Problem in the {} field: {}", *error.field(), error.message())});
        if (const auto parts = cronPartCount(text); parts != 5 && !TriggerDescriber::trimBlanks(text).starts_with('@'))
            return std::unexpected(CronPreviewError{fmt::format(
                "A cron expression has 5 parts separated by spaces: minute, hour, day of the month, "
                "month and day of the week. This one has {}.",
                parts)});
        return std::unexpected(CronPreviewError{error.message()});
    }
    std::vector<Date> dates;
    Date cursor = now;
    while (static_cast<int>(dates.size()) < count) {
        const auto next = expression->nextFireDate(cursor, *zone);
        if (!next)
            break;
        dates.push_back(*next);
        cursor = *next;
    }
    if (dates.empty())
        return std::unexpected(CronPreviewError{"This schedule never fires (the date does not exist)."});
    return dates;
}

Schedule ScheduleDraft::makeSchedule(const std::optional<Schedule>& existing, Date now) const {
    Schedule schedule;
    if (existing) {
        schedule = *existing;
    } else {
        schedule.id = randomUUIDString();
        schedule.paused = false;
        schedule.createdAt = now;
        schedule.lastFiredAt.reset();
        schedule.nextFireAt.reset();
        schedule.lastEvaluatedAt.reset();
    }
    schedule.workflowID = workflowID;
    schedule.name = name;
    schedule.trigger = trigger();
    if (auto* files = std::get_if<TriggerCases::FileChange>(&schedule.trigger)) {
        const PathResolver& resolver = PathResolver::shared();
        try {
            files->path = resolver.canonical(files->path, resolver.home());
        } catch (const std::exception&) {
            // Refused (empty, a NUL byte, a link loop): saved as typed.
        }
    }
    schedule.enabled = enabled;
    schedule.maxRetries = maxRetries;
    schedule.retryBackoffSeconds = backoff;
    switch (missed) {
    case Missed::skip:
        schedule.missedRunPolicy = MissedRunCases::Skip{};
        break;
    case Missed::runOnce:
        schedule.missedRunPolicy = MissedRunCases::RunOnce{};
        break;
    case Missed::runAll:
        schedule.missedRunPolicy = MissedRunCases::RunAll{missedMax};
        break;
    }
    switch (concurrency) {
    case Concurrency::skipIfRunning:
        schedule.concurrency = ConcurrencyCases::SkipIfRunning{};
        break;
    case Concurrency::queue:
        schedule.concurrency = ConcurrencyCases::Queue{};
        break;
    case Concurrency::parallel:
        schedule.concurrency = ConcurrencyCases::Parallel{parallelMax};
        break;
    }
    return schedule;
}

std::optional<std::string> ScheduleDraft::intervalProblem() const {
    const double seconds = intervalValue * unitSeconds(intervalUnit);
    if (seconds >= 1)
        return seconds <= kMaxIntervalSeconds
                   ? std::nullopt
                   : std::optional<std::string>("The interval can be at most 365 days.");
    if (intervalUnit == IntervalUnit::seconds)
        return "The interval must be at least one second.";
    const auto unit = title(intervalUnit);
    if (!(intervalValue > 0))
        return fmt::format("The interval must be more than 0 {}.", unit);
    return fmt::format("The interval must be at least one second ({:.4g} {}).",
                       1 / unitSeconds(intervalUnit), unit);
}

double ScheduleDraft::unitSeconds(IntervalUnit unit) {
    switch (unit) {
    case IntervalUnit::seconds:
        return 1;
    case IntervalUnit::minutes:
        return 60;
    case IntervalUnit::hours:
        return 3600;
    case IntervalUnit::days:
        return 86400;
    }
    std::unreachable();
}

std::string_view ScheduleDraft::title(Kind kind) {
    switch (kind) {
    case Kind::cron:
        return "At set times";
    case Kind::once:
        return "Once";
    case Kind::interval:
        return "Every so often";
    case Kind::fileChange:
        return "When files change";
    case Kind::login:
        return "When I log in";
    case Kind::appLaunch:
        return "When an app opens";
    case Kind::powerConnected:
        return "When power is connected";
    case Kind::networkAvailable:
        return "When the network is available";
    }
    std::unreachable();
}

std::string_view ScheduleDraft::title(BuilderShape shape) {
    switch (shape) {
    case BuilderShape::minutes:
        return "Every few minutes";
    case BuilderShape::hourly:
        return "Every hour";
    case BuilderShape::daily:
        return "Every day";
    case BuilderShape::weekdays:
        return "Every weekday (Monday to Friday)";
    case BuilderShape::weekly:
        return "On chosen days of the week";
    case BuilderShape::monthly:
        return "Once a month";
    }
    std::unreachable();
}

std::string_view ScheduleDraft::title(IntervalUnit unit) {
    switch (unit) {
    case IntervalUnit::seconds:
        return "seconds";
    case IntervalUnit::minutes:
        return "minutes";
    case IntervalUnit::hours:
        return "hours";
    case IntervalUnit::days:
        return "days";
    }
    std::unreachable();
}

std::string_view ScheduleDraft::title(Missed missed) {
    switch (missed) {
    case Missed::skip:
        return "Skip missed runs";
    case Missed::runOnce:
        return "Run once for the latest missed time";
    case Missed::runAll:
        return "Catch up on missed runs";
    }
    std::unreachable();
}

std::string_view ScheduleDraft::title(Concurrency concurrency) {
    switch (concurrency) {
    case Concurrency::skipIfRunning:
        return "Skip if still running";
    case Concurrency::queue:
        return "Wait for the running one";
    case Concurrency::parallel:
        return "Run at the same time";
    }
    std::unreachable();
}

} // namespace tarq::features::scheduler
