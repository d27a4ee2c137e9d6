#pragma once

#include "features/scheduler/TriggerDescriber.h"

#include "core/Date.h"
#include "core/TimeZone.h"

#include <optional>
#include <string>
#include <vector>

namespace tarq::features::scheduler {

// One schedule's firings on one day of the agenda.
struct AgendaItem {
    std::string scheduleID;
    std::string name;
    std::optional<std::string> timezone; // a cron trigger's own zone, as stored
    std::vector<Date> times;             // the first shownPerDay of the day, ascending
    int total = 0;                       // that day's firings among those collected
    Date last;                           // that day's last firing
    bool truncated = false;              // more fired that day than the cap let count

    // scheduleID "@" the first time in seconds since 1970 (shortest text that
    // reads back the same, ".0" added when it has no point; 0.0 without times).
    std::string id() const;
    bool operator==(const AgendaItem&) const = default;
};

// One day of the agenda: its first instant and its items in display order.
struct AgendaDay {
    Date start;
    std::vector<AgendaItem> items;
    bool operator==(const AgendaDay&) const = default;
};

// The seven-day agenda from schedules in memory: which schedules with a set
// time fire on which day. Starts, stores and asks nothing; pure functions,
// any thread.
namespace AgendaBuilder {

inline constexpr int shownPerDay = 4;
// The most firings counted for one schedule on one day.
inline constexpr int perScheduleCap = 3000;

struct FireDates {
    std::vector<Date> dates; // ascending
    bool truncated = false;  // at least one more lay in the window
    bool operator==(const FireDates&) const = default;
};
struct Agenda {
    std::vector<AgendaDay> days;
    std::vector<std::string> truncated; // names of the schedules cut at the cap on some day
    bool operator==(const Agenda&) const = default;
};

// The schedule's firings in (after, through], at most `cap`. A cron trigger
// without a zone is read in `local`; an unknown zone or an unparsable
// expression gives nothing. Once and interval triggers step from createdAt.
// Event and manual triggers give nothing.
FireDates fireDates(const Schedule& schedule, Date after, Date through, int cap,
                    const TimeZone& local);
// `days` days from the start of `from`'s day in `local`, calendar days (a
// daylight-saving day has its true length). Enabled, unpaused cron, once and
// interval schedules; firings after `from`, at most perScheduleCap counted per
// schedule and day. Each day's items ordered by first
// time, then by name (NFC code points), then schedule order.
Agenda build(const std::vector<Schedule>& schedules, Date from, int days, const TimeZone& local);
// The first instant of `date`'s day in `local`; nothing when ICU cannot tell.
std::optional<Date> startOfDay(Date date, const TimeZone& local);
// The time of day in the zone on the person's clock: "09:05" or "9:05 AM".
std::string clock(Date date, const TimeZone& zone);
// The item's own zone when its offset at the item's first time differs from
// `local`'s; nothing without a zone, with an unknown one or without times.
std::optional<TimeZone> foreignZone(const AgendaItem& item, const TimeZone& local);

} // namespace AgendaBuilder

} // namespace tarq::features::scheduler
