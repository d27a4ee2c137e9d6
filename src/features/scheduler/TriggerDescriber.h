#pragma once

#include "scheduler/ScheduleTypes.h"

#include "core/Date.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/locid.h>

namespace tarq::features::scheduler {

using ::tarq::scheduler::ConcurrencyPolicy;
using ::tarq::scheduler::MissedRunPolicy;
using ::tarq::scheduler::QueueItem;
using ::tarq::scheduler::Schedule;
using ::tarq::scheduler::TriggerSpec;
using TriggerCases = ::tarq::scheduler::TriggerCases;
using MissedRunCases = ::tarq::scheduler::MissedRunCases;
using ConcurrencyCases = ::tarq::scheduler::ConcurrencyCases;

// The reading of one cron field: every value, a step over the whole range
// ("*/n", n ≥ 2), or an explicit set (distinct, ascending, never empty).
struct CronField {
    enum class Kind { any, step, values };
    Kind kind = Kind::any;
    int step = 0;
    std::vector<int> values;
    bool operator==(const CronField&) const = default;
};

// Schedules in plain words for people: triggers, cron expressions, intervals
// and policies, and the symbol of each trigger kind. Texts are for display and
// never parsed back. Clock times are "HH:mm" unless the locale's "hours" keyword asks for a
// twelve-hour clock ("9:00 AM"); weekday and month names
// and list joining follow the locale passed in. Stateless apart from constant
// tables and per-locale formatters built once; any thread. Never throws.
namespace TriggerDescriber {

std::string describe(const TriggerSpec& trigger, const icu::Locale& locale);
// Absent only when the expression does not parse as a cron expression.
std::optional<std::string> describeCron(std::string_view expression, const icu::Locale& locale);
std::string describeInterval(double seconds);
std::string describe(const MissedRunPolicy& policy);
std::string describe(const ConcurrencyPolicy& policy);
// The symbol name of the trigger's kind ("calendar.badge.clock" …).
std::string symbol(const TriggerSpec& trigger);

// The locale of schedule wording: "en" until a translation ships, with the
// hour cycle of the person's own clock (ui::Format::prefersTwelveHourClock as
// its "hours" keyword), so clock times read as the rest of the application
// writes them.
icu::Locale appLocale();
// "09:05" or, on a twelve-hour clock, "9:05 AM".
std::string clockText(int hour, int minute, bool twelveHour);
// Whether `locale` asks for a twelve-hour clock through its "hours" keyword;
// without one, clock times are "HH:mm".
bool hasTwelveHourClock(const icu::Locale& locale);
// The Name= of "<id>.desktop" in the application folders; the id itself when
// there is none, or when the id could name anything but a file in those
// folders (only [A-Za-z0-9._-], no ".."). The file is read, never run.
std::string appName(std::string_view bundleID);
// True when the id may be used as a desktop-file name.
bool isSafeApplicationID(std::string_view bundleID);

// Reads one cron field between `min` and `max`; `names` maps upper-case
// names to numbers; `wrapSeven` (day of week) reads 7 as Sunday, also as the
// upper end of a range ("5-7"). Absent when the field has no reading.
std::optional<CronField> parseField(std::string_view text, int min, int max,
                                    const std::map<std::string, int>& names, bool wrapSeven);
// The texts joined as a list in the locale ("Monday and Friday").
std::string list(const std::vector<std::string>& items, const icu::Locale& locale);

const std::map<std::string, std::string>& macros();
const std::map<std::string, int>& monthNames();
const std::map<std::string, int>& dayNames();

// Trimmed of spaces and tabs; a macro (any letter case) replaced by its expansion.
std::string expandMacro(std::string_view expression);
// Split at spaces, empty pieces dropped.
std::vector<std::string> splitFields(std::string_view text);
// A whole number of decimal digits (with `allowSign`, an optional leading "+"
// or "-"); nothing for anything else or a number too large.
std::optional<int> decimal(std::string_view text, bool allowSign = false);
// Spaces and tabs removed at both ends.
std::string trimBlanks(std::string_view text);

} // namespace TriggerDescriber

} // namespace tarq::features::scheduler
