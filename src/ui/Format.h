#pragma once

#include "core/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Locale;
class TimeZone;
U_NAMESPACE_END

namespace tarq::ui {

// The short texts the screens show for durations, money, token counts, dates
// and byte counts. Pure functions; any thread. Numbers written with a fixed
// number of decimals always use a full stop and no grouping, whatever the
// process's C locale says. Dates and byte counts follow the user's locale
// through ICU (the default ICU locale and zone unless given). "—" (U+2014)
// stands for a missing value.
namespace Format {
// "250 ms", "1.5 s", "12 min 5 s", "2 h 5 min". Not a finite number, or too
// large for whole seconds: "—".
std::string duration(std::optional<double> seconds);
// "$0.0040" below a cent, "$12.35" otherwise; "≥ " in front when the amount
// is not complete.
std::string cost(double dollars, bool complete = true);
// "999", "1.5k", "2.5M".
std::string tokens(std::int64_t count);
// "7", "2,000", "-1,250,000": a whole number with a comma between groups of three.
std::string number(std::int64_t value);
// "1 run", "0 runs", "2,000 runs": number(count), then `one` for 1 and -1, `many` otherwise.
std::string counted(std::int64_t count, std::string_view one, std::string_view many);
// ICU's short relative text ("3 hr. ago", "in 2 days"); a time that has come
// within the last minute is "just now", and one still to come within a
// minute counts its seconds ("in 10 sec."), never "just now"; seconds that
// round up to a minute read "in 1 min.". Larger units count whole ones.
std::string relative(std::optional<Date> date);
std::string relative(std::optional<Date> date, Date now, const icu::Locale& locale);

// The one clock of the screens. Whether the person's own time format (their
// LC_TIME or LANG, as Qt's system locale reads it, once per process) writes
// times on a twelve-hour clock: "h:mm AP" in en_US, "HH:mm" in de_DE and in
// the C locale, where ICU's stand-in (en_US_POSIX) would say twelve hours.
bool prefersTwelveHourClock();
// ICU's default locale with the person's hour cycle as its "hours" keyword
// (h12 or h23): the locale of time() and dateTime() unless one is given.
icu::Locale clockLocale();
// Time of day with seconds ("13:07:42", "1:07:42 PM"), on the locale's clock
// (its "hours" keyword, else its own).
std::string time(Date date);
std::string time(Date date, const icu::Locale& locale, const icu::TimeZone& zone);
// Abbreviated date with hours and minutes ("Mar 4, 2026, 15:06"), on the
// locale's clock.
std::string dateTime(std::optional<Date> date);
std::string dateTime(std::optional<Date> date, const icu::Locale& locale,
                     const icu::TimeZone& zone);
// The display format of Qt's date and time pickers on the person's clock:
// "d MMM yyyy HH:mm" or "d MMM yyyy h:mm AP".
std::string pickerFormat();
// A file size in decimal units: "0 bytes", "1 byte", "532 bytes", "12 KB",
// "1.5 MB", "2.25 GB"; decimals in the locale's form.
std::string bytes(std::int64_t count);
std::string bytes(std::int64_t count, const icu::Locale& locale);
} // namespace Format

} // namespace tarq::ui
