#include "features/scheduler/AgendaBuilder.h"

#include "features/scheduler/TriggerDescriber.h"

#include "ui/Format.h"

#include "core/CronExpression.h"
#include "core/Unicode.h"

#include <fmt/format.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tarq::features::scheduler {

std::string AgendaItem::id() const {
    const double seconds = times.empty() ? 0.0 : times.front().unixSeconds();
    std::string number = fmt::format("{}", seconds);
    if (number.find('.') == std::string::npos)
        number += ".0";
    return scheduleID + "@" + number;
}

namespace AgendaBuilder {

namespace {

// The first instants of `count + 1` consecutive local days from `from`'s day:
// day i spans [bounds[i], bounds[i + 1]). Empty when ICU cannot compute them.
std::vector<Date> dayBounds(Date from, int count, const TimeZone& local) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(local.identifier())), status);
    if (U_FAILURE(status))
        return {};
    calendar.setTime(from.unixMilliseconds(), status);
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    std::vector<Date> bounds;
    for (int i = 0; i <= count; ++i) {
        if (i > 0) {
            calendar.add(UCAL_DATE, 1, status);
            calendar.set(UCAL_HOUR_OF_DAY, 0);
        }
        const UDate start = calendar.getTime(status);
        if (U_FAILURE(status))
            return {};
        bounds.push_back(Date::fromUnixMilliseconds(start));
    }
    return bounds;
}

// A day's firings are those in (its start − this, its end − this]: a firing at
// midnight belongs to the day it opens.
constexpr double dayEdgeSeconds = 0.001;

bool hasSetTimes(const TriggerSpec& trigger) {
    return std::holds_alternative<TriggerCases::Cron>(trigger) ||
           std::holds_alternative<TriggerCases::Once>(trigger) ||
           std::holds_alternative<TriggerCases::Interval>(trigger);
}

} // namespace

FireDates fireDates(const Schedule& schedule, Date after, Date through, int cap,
                    const TimeZone& local) {
    if (const auto* cron = std::get_if<TriggerCases::Cron>(&schedule.trigger)) {
        const auto expression = CronExpression::parse(cron->expression);
        if (!expression)
            return {};
        const std::optional<TimeZone> zone = cron->timezone ? TimeZone::named(*cron->timezone) : local;
        if (!zone)
            return {};
        FireDates result{expression->fireDates(after, through, *zone, std::int64_t(cap) + 1), false};
        if (static_cast<int>(result.dates.size()) > cap) {
            result.dates.resize(static_cast<std::size_t>(cap));
            result.truncated = true;
        }
        return result;
    }
    if (!hasSetTimes(schedule.trigger))
        return {};
    FireDates result;
    Date cursor = after;
    while (true) {
        const auto next = ::tarq::scheduler::nextFireDate(schedule.trigger, cursor, schedule.createdAt);
        if (!next || *next > through)
            return result;
        if (static_cast<int>(result.dates.size()) >= cap) {
            result.truncated = true;
            return result;
        }
        result.dates.push_back(*next);
        cursor = *next;
    }
}

Agenda build(const std::vector<Schedule>& schedules, Date from, int days, const TimeZone& local) {
    if (days <= 0)
        return {};
    const std::vector<Date> bounds = dayBounds(from, days, local);
    if (bounds.size() != static_cast<std::size_t>(days) + 1)
        return {};
    Agenda agenda;
    for (int i = 0; i < days; ++i)
        agenda.days.push_back(AgendaDay{bounds[static_cast<std::size_t>(i)], {}});
    // The name each item sorts by, beside it.
    std::vector<std::vector<std::string>> sortNames(static_cast<std::size_t>(days));

    for (const Schedule& schedule : schedules) {
        if (!schedule.enabled || schedule.paused || !hasSetTimes(schedule.trigger))
            continue;
        const auto* cron = std::get_if<TriggerCases::Cron>(&schedule.trigger);
        bool cut = false;
        // Each day is asked on its own, so a schedule that fires very often is
        // cut within a day and never takes the later days' places.
        for (std::size_t day = 0; day < agenda.days.size(); ++day) {
            const Date after = day == 0 ? from : bounds[day].addingSeconds(-dayEdgeSeconds);
            const Date through = bounds[day + 1].addingSeconds(-dayEdgeSeconds);
            if (through <= after)
                continue;
            FireDates found = fireDates(schedule, after, through, perScheduleCap, local);
            if (found.dates.empty())
                continue;
            cut |= found.truncated;
            const auto shown = std::min<std::size_t>(found.dates.size(), shownPerDay);
            AgendaItem item{schedule.id, schedule.name, cron ? cron->timezone : std::nullopt,
                            std::vector<Date>(found.dates.begin(), found.dates.begin() + static_cast<std::ptrdiff_t>(shown)),
                            static_cast<int>(found.dates.size()), found.dates.back(), found.truncated};
            agenda.days[day].items.push_back(std::move(item));
            sortNames[day].push_back(unicode::normalizedNFC(schedule.name));
        }
        if (cut)
            agenda.truncated.push_back(schedule.name);
    }

    for (std::size_t day = 0; day < agenda.days.size(); ++day) {
        auto& items = agenda.days[day].items;
        std::vector<std::size_t> order(items.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
            const Date first = items[a].times.front();
            const Date second = items[b].times.front();
            if (first != second)
                return first < second;
            return sortNames[day][a] < sortNames[day][b];
        });
        std::vector<AgendaItem> sorted;
        for (const std::size_t i : order)
            sorted.push_back(std::move(items[i]));
        items = std::move(sorted);
    }
    return agenda;
}

std::optional<Date> startOfDay(Date date, const TimeZone& local) {
    const std::vector<Date> bounds = dayBounds(date, 0, local);
    if (bounds.empty())
        return std::nullopt;
    return bounds.front();
}

std::string clock(Date date, const TimeZone& zone) {
    const auto unix = static_cast<std::int64_t>(std::floor(date.unixSeconds()));
    const std::int64_t local = unix + zone.offsetSeconds(unix);
    const std::int64_t secondOfDay = ((local % 86400) + 86400) % 86400;
    return TriggerDescriber::clockText(static_cast<int>(secondOfDay / 3600),
                                       static_cast<int>(secondOfDay % 3600 / 60),
                                       ui::Format::prefersTwelveHourClock());
}

std::optional<TimeZone> foreignZone(const AgendaItem& item, const TimeZone& local) {
    if (!item.timezone || item.times.empty())
        return std::nullopt;
    auto zone = TimeZone::named(*item.timezone);
    if (!zone)
        return std::nullopt;
    const auto at = static_cast<std::int64_t>(std::floor(item.times.front().unixSeconds()));
    if (zone->offsetSeconds(at) == local.offsetSeconds(at))
        return std::nullopt;
    return zone;
}

} // namespace AgendaBuilder

} // namespace tarq::features::scheduler
