#include "features/workflow/inspector/TriggerPreview.h"

#include "core/CronExpression.h"
#include "core/TimeZone.h"

namespace tarq::features::workflow {

using namespace tarq::workflow;

std::optional<scheduler::TriggerSpec> TriggerPreview::spec(const WorkflowTrigger& trigger) {
    if (const auto* schedule = std::get_if<ScheduleTrigger>(&trigger))
        return scheduler::TriggerCases::Cron{schedule->cron, schedule->timezone};
    if (const auto* once = std::get_if<OnceTrigger>(&trigger)) {
        const auto at = Date::fromISO8601(once->at);
        if (!at)
            return std::nullopt;
        return scheduler::TriggerCases::Once{*at};
    }
    if (const auto* interval = std::get_if<IntervalTrigger>(&trigger))
        return scheduler::TriggerCases::Interval{interval->seconds};
    return std::nullopt;
}

std::vector<Date> TriggerPreview::nextFireDates(const WorkflowTrigger& trigger, Date after,
                                                int count, const TimeZone& zone) {
    std::vector<Date> dates;
    if (count <= 0)
        return dates;
    if (const auto* schedule = std::get_if<ScheduleTrigger>(&trigger)) {
        const auto cron = CronExpression::parse(schedule->cron);
        if (!cron)
            return dates;
        std::optional<TimeZone> named = zone;
        if (schedule->timezone)
            named = TimeZone::named(*schedule->timezone);
        if (!named)
            return dates;
        Date cursor = after;
        while (static_cast<int>(dates.size()) < count) {
            const auto next = cron->nextFireDate(cursor, *named);
            if (!next)
                break;
            dates.push_back(*next);
            cursor = *next;
        }
        return dates;
    }
    const auto made = spec(trigger);
    if (!made || !scheduler::triggerProblems(*made).empty())
        return dates;
    Date cursor = after;
    while (static_cast<int>(dates.size()) < count) {
        const auto next = scheduler::nextFireDate(*made, cursor, after);
        if (!next || !(next->referenceSeconds() > cursor.referenceSeconds()))
            break;
        dates.push_back(*next);
        cursor = *next;
    }
    return dates;
}

} // namespace tarq::features::workflow
