#include "core/CronExpression.h"

#include "core/HashCombine.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace tarq {

namespace {

using NameTable = std::map<std::string, std::int64_t, std::less<>>;

// How one of the five fields is read.
struct FieldRule {
    std::string_view name; // as used in messages
    std::int64_t lowest;
    std::int64_t highest;
    const NameTable* names;     // null for fields without names
    std::string invalidSuffix;  // follows "'x' is not a valid value"
};

const NameTable& monthNames() {
    static const NameTable table{{"JAN", 1}, {"FEB", 2},  {"MAR", 3},  {"APR", 4},
                                 {"MAY", 5}, {"JUN", 6},  {"JUL", 7},  {"AUG", 8},
                                 {"SEP", 9}, {"OCT", 10}, {"NOV", 11}, {"DEC", 12}};
    return table;
}

const NameTable& weekdayNames() {
    // 7 is Sunday too, but has no name of its own.
    static const NameTable table{{"SUN", 0}, {"MON", 1}, {"TUE", 2}, {"WED", 3},
                                 {"THU", 4}, {"FRI", 5}, {"SAT", 6}};
    return table;
}

const std::map<std::string, std::string_view, std::less<>>& macros() {
    static const std::map<std::string, std::string_view, std::less<>> table{
        {"@hourly", "0 * * * *"},  {"@daily", "0 0 * * *"},   {"@midnight", "0 0 * * *"},
        {"@weekly", "0 0 * * 0"},  {"@monthly", "0 0 1 * *"}, {"@yearly", "0 0 1 1 *"},
        {"@annually", "0 0 1 1 *"}};
    return table;
}

// Names the first two names in ascending order as examples.
std::string invalidSuffix(const NameTable* names) {
    if (names == nullptr)
        return {};
    auto name = names->begin();
    const auto& first = name->first;
    const auto& second = (++name)->first;
    return fmt::format(" (numbers or three-letter names such as {}, {})", first, second);
}

FieldRule makeRule(std::string_view name, std::int64_t lowest, std::int64_t highest,
                   const NameTable* names) {
    return FieldRule{name, lowest, highest, names, invalidSuffix(names)};
}

// In the order the fields are written.
const std::array<FieldRule, 5>& fieldRules() {
    static const std::array<FieldRule, 5> rules{
        makeRule("minute", 0, 59, nullptr),
        makeRule("hour", 0, 23, nullptr),
        makeRule("day-of-month", 1, 31, nullptr),
        makeRule("month", 1, 12, &monthNames()),
        makeRule("day-of-week", 0, 7, &weekdayNames()),
    };
    return rules;
}

[[noreturn]] void fail(const FieldRule& rule, std::string message) {
    throw CronParseError(std::string(rule.name), std::move(message));
}

// Keeps empty pieces: "1,,2" gives "1", "", "2".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return pieces;
        text.remove_prefix(at + 1);
    }
}

// Fields are separated by runs of spaces and tabs only; a line break stays
// inside its field.
std::vector<std::string_view> fieldsOf(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t position = 0;
    while (position < text.size()) {
        const auto start = text.find_first_not_of(" \t", position);
        if (start == std::string_view::npos)
            break;
        const auto end = std::min(text.find_first_of(" \t", start), text.size());
        fields.push_back(text.substr(start, end - start));
        position = end;
    }
    return fields;
}

// Digits only (no sign, no space), within the signed 64-bit range.
std::optional<std::int64_t> digitsValue(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::int64_t valueOf(std::string_view text, const FieldRule& rule) {
    if (rule.names != nullptr) {
        // Names are always within the field's range.
        if (const auto hit = rule.names->find(unicode::uppercased(text)); hit != rule.names->end())
            return hit->second;
    }
    const auto number = digitsValue(text);
    if (!number)
        fail(rule, fmt::format("'{}' is not a valid value{}", text, rule.invalidSuffix));
    if (*number < rule.lowest || *number > rule.highest)
        fail(rule, fmt::format("value {} is out of range {}-{}", *number, rule.lowest,
                               rule.highest));
    return *number;
}

struct ParsedField {
    std::uint64_t bits = 0;
    bool isWildcard = false; // some element's base is "*"
};

ParsedField parseField(std::string_view text, const FieldRule& rule) {
    ParsedField field;
    for (const auto element : split(text, ',')) {
        if (element.empty())
            fail(rule, fmt::format("empty list element in '{}'", text));
        const auto pieces = split(element, '/');
        if (pieces.size() > 2)
            fail(rule, fmt::format("more than one '/' in '{}'", element));
        const auto base = pieces[0];
        const bool hasStep = pieces.size() == 2;

        std::int64_t step = 1;
        if (hasStep) {
            const auto parsed = digitsValue(pieces[1]);
            if (!parsed)
                fail(rule, fmt::format("step '{}' in '{}' is not a positive integer", pieces[1],
                                       element));
            if (*parsed == 0)
                fail(rule, fmt::format("step must be greater than 0 in '{}'", element));
            if (*parsed > rule.highest - rule.lowest)
                fail(rule, fmt::format("step {} in '{}' exceeds the field range {}-{}", *parsed,
                                       element, rule.lowest, rule.highest));
            step = *parsed;
        }

        std::int64_t start = 0;
        std::int64_t end = 0;
        if (base == "*") {
            start = rule.lowest;
            end = rule.highest;
            field.isWildcard = true;
        } else if (base.find('-') != std::string_view::npos) {
            const auto sides = split(base, '-');
            if (sides.size() != 2 || sides[0].empty() || sides[1].empty())
                fail(rule, fmt::format("malformed range '{}'", base));
            start = valueOf(sides[0], rule);
            end = valueOf(sides[1], rule);
            if (end < start)
                fail(rule, fmt::format("range start {} is greater than range end {} in '{}'",
                                       start, end, base));
        } else {
            if (base.empty())
                fail(rule, fmt::format("missing value before '/' in '{}'", element));
            start = valueOf(base, rule);
            // "5/15" runs from 5 to the field's end.
            end = hasStep ? rule.highest : start;
        }
        for (auto value = start; value <= end; value += step)
            field.bits |= std::uint64_t{1} << value;
    }
    return field;
}

constexpr std::int64_t kSecondsPerDay = 86400;
// The search looks at the local day before the start's and 2,930 days after it.
constexpr std::int64_t kDaysSearchedAhead = 2930;

// The offset in force through the local day starting at wall time `dayStart`
// and a day either side; absent when a change lies near, where every wall
// time needs resolving on its own.
std::optional<std::int64_t> steadyOffset(std::int64_t dayStart, ZoneOffsets& zone) {
    const auto offset = zone.offsetSeconds(dayStart);
    if (zone.offsetSeconds(dayStart - kSecondsPerDay) == offset &&
        zone.offsetSeconds(dayStart + kSecondsPerDay) == offset &&
        zone.offsetSeconds(dayStart + 2 * kSecondsPerDay) == offset)
        return offset;
    return std::nullopt;
}
// Instants the search accepts: the years 0001 to 9999.
constexpr double kEarliestSecond = -62135596800.0;
constexpr double kLatestSecond = 253402300799.0;

std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
    const auto quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

bool hasBit(std::uint64_t bits, std::int64_t bit) {
    return ((bits >> bit) & 1U) != 0;
}

struct MonthDay {
    std::int64_t month; // 1-12
    std::int64_t day;   // 1-31
};

// Month and day of day number `days` (since 1970-01-01) in the proleptic
// Gregorian calendar, by era arithmetic.
MonthDay monthDayOf(std::int64_t days) {
    const auto shifted = days + 719468; // days since 0000-03-01
    const auto era = floorDivide(shifted, 146097);
    const auto dayOfEra = shifted - era * 146097;
    const auto yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const auto dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const auto monthFromMarch = (5 * dayOfYear + 2) / 153;
    return MonthDay{monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9,
                    dayOfYear - (153 * monthFromMarch + 2) / 5 + 1};
}

} // namespace

CronParseError::CronParseError(std::optional<std::string> field, std::string message)
    : m_field(std::move(field)), m_message(std::move(message)),
      m_description(m_field ? fmt::format("cron {}: {}", *m_field, m_message)
                            : fmt::format("cron: {}", m_message)) {}

CronExpression::CronExpression(std::string_view text) {
    const auto trimmed = unicode::trimmedWhitespaceAndNewlines(text);
    if (trimmed.empty())
        throw CronParseError(std::nullopt, "expression is empty");
    m_source = std::string(trimmed);

    std::string_view body = trimmed;
    if (trimmed.front() == '@') {
        const auto macro = macros().find(unicode::lowercased(trimmed));
        if (macro == macros().end())
            throw CronParseError(
                std::nullopt,
                fmt::format("unknown macro '{}' (supported: @hourly, @daily, @midnight, @weekly, "
                            "@monthly, @yearly, @annually)",
                            trimmed));
        body = macro->second;
    }

    const auto fields = fieldsOf(body);
    if (fields.size() != 5)
        throw CronParseError(
            std::nullopt,
            fmt::format("expected 5 fields (minute hour day-of-month month day-of-week), found {}",
                        fields.size()));
    const auto& rules = fieldRules();
    const auto minute = parseField(fields[0], rules[0]);
    const auto hour = parseField(fields[1], rules[1]);
    const auto dayOfMonth = parseField(fields[2], rules[2]);
    const auto month = parseField(fields[3], rules[3]);
    const auto dayOfWeek = parseField(fields[4], rules[4]);

    m_minutes = minute.bits;
    m_hours = hour.bits;
    m_daysOfMonth = dayOfMonth.bits;
    m_months = month.bits;
    // 7 is Sunday again.
    m_daysOfWeek = (dayOfWeek.bits & 0x7FU) | ((dayOfWeek.bits >> 7) & 1U);
    m_dayOfMonthIsWildcard = dayOfMonth.isWildcard;
    m_dayOfWeekIsWildcard = dayOfWeek.isWildcard;
    m_hourIsWildcard = hour.isWildcard;
}

std::expected<CronExpression, CronParseError> CronExpression::parse(std::string_view text) {
    try {
        return CronExpression(text);
    } catch (const CronParseError& error) {
        return std::unexpected(error);
    }
}

bool CronExpression::firesOnDay(std::int64_t day) const {
    const auto [month, dayOfMonth] = monthDayOf(day);
    if (!hasBit(m_months, month))
        return false;
    const auto weekday = ((day + 4) % 7 + 7) % 7; // 1970-01-01 was a Thursday
    const bool dayOfMonthMatches = hasBit(m_daysOfMonth, dayOfMonth);
    const bool weekdayMatches = hasBit(m_daysOfWeek, weekday);
    // Classic cron: two restricted day fields widen each other.
    if (m_dayOfMonthIsWildcard || m_dayOfWeekIsWildcard)
        return dayOfMonthMatches && weekdayMatches;
    return dayOfMonthMatches || weekdayMatches;
}

std::optional<std::int64_t> CronExpression::firstInstant(std::int64_t day, std::int64_t after,
                                                         ZoneOffsets& zone) const {
    const auto dayStart = day * kSecondsPerDay; // the day's first wall-clock second
    if (const auto steady = steadyOffset(dayStart, zone)) {
        const auto offset = *steady;
        if (after >= dayStart + kSecondsPerDay - offset)
            return std::nullopt;
        for (std::int64_t hour = 0; hour < 24; ++hour) {
            const auto hourStart = dayStart + hour * 3600 - offset;
            if (!hasBit(m_hours, hour) || after >= hourStart + 3600)
                continue;
            for (std::int64_t minute = 0; minute < 60; ++minute) {
                if (hasBit(m_minutes, minute) && hourStart + minute * 60 > after)
                    return hourStart + minute * 60;
            }
        }
        return std::nullopt;
    }

    // An offset change is near: resolve every wall time on its own. Resolving
    // wall time w looks at offsets within a day of it, so whatever it gives
    // lies between w minus the greatest and w minus the least offset in force
    // from a day before this day to a day after it; that bounds which wall
    // times can matter.
    const auto [least, greatest] =
        zone.offsetRange(dayStart - kSecondsPerDay, dayStart + 2 * kSecondsPerDay);
    std::optional<std::int64_t> earliest;
    const auto consider = [&](std::int64_t instant) {
        if (instant > after && (!earliest || instant < *earliest))
            earliest = instant;
    };
    for (std::int64_t hour = 0; hour < 24; ++hour) {
        if (!hasBit(m_hours, hour))
            continue;
        for (std::int64_t minute = 0; minute < 60; ++minute) {
            if (!hasBit(m_minutes, minute))
                continue;
            const auto wall = dayStart + hour * 3600 + minute * 60;
            if (wall - least <= after)
                continue; // resolves to nothing later than `after`
            if (earliest && wall - greatest > *earliest)
                return earliest; // neither can this or any later wall time beat it
            const auto resolution = LocalTime::resolve(wall, zone);
            if (const auto* single = std::get_if<LocalTime::Single>(&resolution)) {
                consider(single->instant);
            } else if (const auto* shifted = std::get_if<LocalTime::Shifted>(&resolution)) {
                // A fixed hour the clock skips fires when it resumes; an hourly
                // schedule has nothing in an hour that does not exist.
                if (!m_hourIsWildcard)
                    consider(shifted->instant);
            } else {
                // A fixed hour fires at its first occurrence only; an hourly
                // schedule fires in both copies of the repeated hour.
                const auto& repeated = std::get<LocalTime::Repeated>(resolution);
                consider(repeated.first);
                if (m_hourIsWildcard)
                    consider(repeated.second);
            }
        }
    }
    return earliest;
}

std::optional<Date> CronExpression::nextFireDate(Date after, const TimeZone& zone) const {
    const double seconds = after.unixSeconds();
    if (!(seconds >= kEarliestSecond && seconds <= kLatestSecond))
        return std::nullopt;
    ZoneOffsets offsets(zone);
    const auto found = nextInstant(static_cast<std::int64_t>(std::floor(seconds)), offsets);
    if (!found)
        return std::nullopt;
    return Date::fromUnixSeconds(static_cast<double>(*found));
}

std::optional<std::int64_t> CronExpression::nextInstant(std::int64_t after,
                                                        ZoneOffsets& offsets) const {
    const auto localDay = floorDivide(after + offsets.offsetSeconds(after), kSecondsPerDay);
    // From the day before: after the clock is set back across midnight, the
    // next firing can lie there.
    for (auto day = localDay - 1; day <= localDay + kDaysSearchedAhead; ++day) {
        if (!firesOnDay(day))
            continue;
        if (const auto found = firstInstant(day, after, offsets))
            return found;
    }
    return std::nullopt;
}

bool CronExpression::fires(Date at, const TimeZone& zone) const {
    const double seconds = at.unixSeconds();
    if (!std::isfinite(seconds) || std::floor(seconds) != seconds)
        return false;
    const auto next = nextFireDate(at.addingSeconds(-1), zone);
    return next && *next == at;
}

std::vector<Date> CronExpression::fireDates(Date start, Date end, const TimeZone& zone,
                                            std::int64_t limit) const {
    std::vector<Date> dates;
    const double seconds = start.unixSeconds();
    if (limit <= 0 || !(seconds >= kEarliestSecond && seconds <= kLatestSecond))
        return dates;
    ZoneOffsets offsets(zone);
    auto cursor = static_cast<std::int64_t>(std::floor(seconds));
    while (std::cmp_less(dates.size(), limit) && cursor <= kLatestSecond) {
        const auto next = nextInstant(cursor, offsets);
        if (!next)
            break;
        const Date date = Date::fromUnixSeconds(static_cast<double>(*next));
        if (date > end)
            break;
        dates.push_back(date);
        cursor = *next;
        // The rest of a day without an offset change in one pass: an
        // every-minute schedule would otherwise search from the day before
        // for each of its 1,440 daily firings.
        const auto day = floorDivide(cursor + offsets.offsetSeconds(cursor), kSecondsPerDay);
        const auto dayStart = day * kSecondsPerDay;
        const auto offset = steadyOffset(dayStart, offsets);
        if (!offset)
            continue;
        for (std::int64_t hour = 0; hour < 24; ++hour) {
            if (!hasBit(m_hours, hour) || dayStart + hour * 3600 + 3600 - *offset <= cursor)
                continue;
            for (std::int64_t minute = 0; minute < 60; ++minute) {
                const auto instant = dayStart + hour * 3600 + minute * 60 - *offset;
                if (!hasBit(m_minutes, minute) || instant <= cursor)
                    continue;
                const Date later = Date::fromUnixSeconds(static_cast<double>(instant));
                if (later > end || !std::cmp_less(dates.size(), limit))
                    return dates;
                dates.push_back(later);
            }
        }
        cursor = static_cast<std::int64_t>(dates.back().unixSeconds());
    }
    return dates;
}

JSONValue tarqEncode(const CronExpression& expression, DateForm) {
    return JSONValue(expression.source());
}

CronExpression tarqDecode(std::type_identity<CronExpression>, const JSONValue& json,
                          DateForm dates) {
    auto parsed = CronExpression::parse(decode<std::string>(json, dates));
    if (!parsed)
        throw DecodingError(DecodingError::Kind::dataCorrupted, parsed.error().description());
    return std::move(*parsed);
}

} // namespace tarq

std::size_t std::hash<tarq::CronParseError>::operator()(
    const tarq::CronParseError& error) const noexcept {
    return tarq::hashCombine(std::hash<std::optional<std::string>>{}(error.field()),
                             std::hash<std::string>{}(error.message()));
}

std::size_t std::hash<tarq::CronExpression>::operator()(
    const tarq::CronExpression& expression) const noexcept {
    std::size_t seed = std::hash<std::string>{}(expression.source());
    for (const auto bits : {expression.minutes(), expression.hours(), expression.daysOfMonth(),
                            expression.months(), expression.daysOfWeek()})
        seed = tarq::hashCombine(seed, std::hash<std::uint64_t>{}(bits));
    const auto flags = (expression.dayOfMonthIsWildcard() ? 1U : 0U) |
                       (expression.dayOfWeekIsWildcard() ? 2U : 0U) |
                       (expression.hourIsWildcard() ? 4U : 0U);
    return tarq::hashCombine(seed, flags);
}
