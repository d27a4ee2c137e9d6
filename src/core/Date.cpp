#include "core/Date.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace tarq {

namespace {

using namespace std::chrono;

// Unix seconds of 0001-01-01T00:00:00Z and of 10000-01-01T00:00:00Z: the range
// the four-digit ISO 8601 form can show.
constexpr double kFirstISOSecond = -62135596800.0;
constexpr double kEndISOSecond = 253402300800.0;

// Reads exactly `width` ASCII digits at `text[at]`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The offset east of UTC in seconds: "Z" or "+HH:MM"/"-HH:MM".
std::optional<int> zoneOffset(std::string_view zone) {
    if (zone == "Z")
        return 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':')
        return std::nullopt;
    const auto hours = digits(zone, 1, 2);
    const auto minutes = digits(zone, 4, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59)
        return std::nullopt;
    const int offset = *hours * 3600 + *minutes * 60;
    return zone[0] == '-' ? -offset : offset;
}

} // namespace

// Whole seconds and the fraction apart, so the nanoseconds survive the double.
Date Date::fromTimePoint(system_clock::time_point point) noexcept {
    const auto whole = floor<seconds>(point.time_since_epoch());
    const auto fraction = point.time_since_epoch() - whole;
    return fromUnixSeconds(static_cast<double>(whole.count()) + duration<double>(fraction).count());
}

Date Date::now() noexcept {
    return fromTimePoint(system_clock::now());
}

system_clock::time_point Date::timePoint() const noexcept {
    using Ticks = system_clock::duration;
    const double sinceEpoch = unixSeconds();
    if (std::isnan(sinceEpoch))
        return system_clock::time_point();
    // Beyond this the integer tick count would overflow.
    const double limit = duration<double>(Ticks::max()).count() - 1.0;
    if (sinceEpoch >= limit)
        return system_clock::time_point::max();
    if (sinceEpoch <= -limit)
        return system_clock::time_point::min();
    const double whole = std::floor(sinceEpoch);
    return system_clock::time_point(seconds(static_cast<std::int64_t>(whole))) +
           round<Ticks>(duration<double>(sinceEpoch - whole));
}

std::optional<Date> Date::fromISO8601(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS followed by the zone.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto yearNumber = digits(text, 0, 4);
    const auto monthNumber = digits(text, 5, 2);
    const auto dayNumber = digits(text, 8, 2);
    const auto hours = digits(text, 11, 2);
    const auto minutes = digits(text, 14, 2);
    const auto secondsNumber = digits(text, 17, 2);
    const auto offset = zoneOffset(text.substr(19));
    if (!yearNumber || !monthNumber || !dayNumber || !hours || !minutes || !secondsNumber ||
        !offset)
        return std::nullopt;
    const year_month_day calendarDay{year(*yearNumber), month(static_cast<unsigned>(*monthNumber)),
                                     day(static_cast<unsigned>(*dayNumber))};
    if (*yearNumber == 0 || !calendarDay.ok() || *hours > 23 || *minutes > 59 ||
        *secondsNumber > 59)
        return std::nullopt;
    const auto sinceEpoch = sys_days(calendarDay).time_since_epoch() / 1s + *hours * 3600 +
                            *minutes * 60 + *secondsNumber - *offset;
    return fromUnixSeconds(static_cast<double>(sinceEpoch));
}

std::string Date::iso8601() const {
    const double sinceEpoch = std::floor(unixSeconds());
    if (!(sinceEpoch >= kFirstISOSecond && sinceEpoch < kEndISOSecond))
        throw std::out_of_range(fmt::format(
            "the date {} seconds after 2001-01-01 lies outside the years 0001 to 9999", m_seconds));
    const sys_seconds point{seconds(static_cast<std::int64_t>(sinceEpoch))};
    const auto dayPoint = floor<days>(point);
    const year_month_day calendarDay{dayPoint};
    const hh_mm_ss time{point - dayPoint};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(calendarDay.year()),
                       static_cast<unsigned>(calendarDay.month()),
                       static_cast<unsigned>(calendarDay.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

} // namespace tarq
