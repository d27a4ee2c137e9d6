#pragma once

#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"
#include "core/TimeZone.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarq {

// Why a cron expression could not be read: the field at fault ("minute",
// "hour", "day-of-month", "month", "day-of-week"), absent for a fault of the
// expression as a whole, and what is wrong. Equal when field and message are.
class CronParseError : public std::exception {
public:
    CronParseError(std::optional<std::string> field, std::string message);

    const std::optional<std::string>& field() const noexcept { return m_field; }
    const std::string& message() const noexcept { return m_message; }
    // "cron minute: value 60 is out of range 0-59", "cron: expression is empty".
    const std::string& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const CronParseError& other) const {
        return m_field == other.m_field && m_message == other.m_message;
    }

private:
    std::optional<std::string> m_field;
    std::string m_message;
    std::string m_description; // built once from the two above
};

// A five-field cron expression ("minute hour day-of-month month day-of-week")
// or one of the macros @hourly, @daily, @midnight, @weekly, @monthly, @yearly,
// @annually, read into bit sets. An immutable value; every operation is a pure
// function of the value, its arguments and the zone's rules, so any thread may
// call it. Nothing here reads a clock: callers pass the instant to search from.
//
// Fields take "*", numbers, ranges "a-b", lists "a,b", steps "*/n", "a-b/n" and
// "a/n" (a to the field's end), month names JAN-DEC and weekday names SUN-SAT
// in any case; 7 is Sunday as well as 0. When both day fields are restricted
// (neither has a "*" element) a day fires if either matches; otherwise both
// must.
//
// Daylight-saving changes: a wall time the clock skips fires once, when the
// clock resumes, if its hour is fixed; a "*"-based hour has no firing in the
// skipped hour. A repeated wall time fires at its first occurrence only with a
// fixed hour, at both with a "*"-based hour.
class CronExpression {
public:
    // Throws CronParseError with the first problem met.
    explicit CronExpression(std::string_view text);
    // The same without throwing.
    static std::expected<CronExpression, CronParseError> parse(std::string_view text);

    // The text trimmed of white space and line breaks at both ends; a macro
    // stays as typed ("@DAILY").
    const std::string& source() const noexcept { return m_source; }
    const std::string& description() const noexcept { return m_source; }

    std::uint64_t minutes() const noexcept { return m_minutes; }         // bits 0-59
    std::uint64_t hours() const noexcept { return m_hours; }             // bits 0-23
    std::uint64_t daysOfMonth() const noexcept { return m_daysOfMonth; } // bits 1-31
    std::uint64_t months() const noexcept { return m_months; }           // bits 1-12
    std::uint64_t daysOfWeek() const noexcept { return m_daysOfWeek; }   // bits 0-6, 0 = Sunday
    bool dayOfMonthIsWildcard() const noexcept { return m_dayOfMonthIsWildcard; }
    bool dayOfWeekIsWildcard() const noexcept { return m_dayOfWeekIsWildcard; }
    bool hourIsWildcard() const noexcept { return m_hourIsWildcard; }

    // Whether `at` is a firing instant; false for a date with a fraction of a
    // second.
    bool fires(Date at, const TimeZone& zone) const;

    // The first firing strictly later than `after`, in whole seconds. The
    // search covers about eight years (2,932 local days from the day before
    // `after`'s); absent when no firing lies in it (0 0 30 2 * never fires).
    std::optional<Date> nextFireDate(Date after, const TimeZone& zone) const;

    // The firings later than `start` and not later than `end`, ascending, at
    // most `limit` of them (none for a limit of 0 or less).
    std::vector<Date> fireDates(Date start, Date end, const TimeZone& zone,
                                std::int64_t limit) const;

    // Equal when source, bit sets and wildcard flags are: "@daily" differs
    // from "0 0 * * *".
    bool operator==(const CronExpression&) const = default;

private:
    bool firesOnDay(std::int64_t day) const;
    // nextFireDate over whole seconds, with the zone's offsets remembered
    // across calls (looking them up dominates a long run of firings).
    std::optional<std::int64_t> nextInstant(std::int64_t after, ZoneOffsets& zone) const;
    std::optional<std::int64_t> firstInstant(std::int64_t day, std::int64_t after,
                                             ZoneOffsets& zone) const;

    std::string m_source;
    std::uint64_t m_minutes = 0;
    std::uint64_t m_hours = 0;
    std::uint64_t m_daysOfMonth = 0;
    std::uint64_t m_months = 0;
    std::uint64_t m_daysOfWeek = 0;
    bool m_dayOfMonthIsWildcard = false;
    bool m_dayOfWeekIsWildcard = false;
    bool m_hourIsWildcard = false;
};

// Coded as its source text; decoding a text that does not parse throws a
// data-corrupted DecodingError whose description is the parse error's.
JSONValue tarqEncode(const CronExpression& expression, DateForm);
CronExpression tarqDecode(std::type_identity<CronExpression>, const JSONValue& json,
                          DateForm dates);

} // namespace tarq

template <> struct std::hash<tarq::CronParseError> {
    std::size_t operator()(const tarq::CronParseError& error) const noexcept;
};

template <> struct std::hash<tarq::CronExpression> {
    std::size_t operator()(const tarq::CronExpression& expression) const noexcept;
};
