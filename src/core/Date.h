#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarq {

// A point in time, held as seconds since 2001-01-01 00:00 UTC: the form every
// stored record and database time column uses, so storing loses nothing. A
// plain value; any thread.
class Date {
public:
    // Seconds between 1970-01-01 and 2001-01-01 00:00 UTC.
    static constexpr double kUnixToReference = 978307200.0;

    constexpr Date() noexcept = default; // 2001-01-01 00:00 UTC

    static constexpr Date fromReferenceSeconds(double seconds) noexcept { return Date(seconds); }
    static constexpr Date fromUnixSeconds(double seconds) noexcept {
        return Date(seconds - kUnixToReference);
    }
    // The audit log's form.
    static constexpr Date fromUnixMilliseconds(double milliseconds) noexcept {
        return fromUnixSeconds(milliseconds / 1000.0);
    }
    static Date fromTimePoint(std::chrono::system_clock::time_point point) noexcept;
    static Date now() noexcept;

    // Reads "2024-05-01T12:00:00Z": exactly four-digit year 0001-9999, two-digit
    // fields, an upper-case T, and either Z or an offset "+02:00"/"-05:30".
    // Fractional seconds, lower-case letters, leap seconds and impossible days
    // (February 30) are refused. Absent when the text is not in that form.
    static std::optional<Date> fromISO8601(std::string_view text);

    constexpr double referenceSeconds() const noexcept { return m_seconds; }
    constexpr double unixSeconds() const noexcept { return m_seconds + kUnixToReference; }
    constexpr double unixMilliseconds() const noexcept { return unixSeconds() * 1000.0; }
    // Saturates at the clock's range; a NaN date gives the clock's epoch.
    std::chrono::system_clock::time_point timePoint() const noexcept;

    // "2024-05-01T12:00:00Z": UTC, fraction of the second dropped (rounded down).
    // Throws std::out_of_range for a date outside the years 0001 to 9999 or not
    // finite, which that form cannot show.
    std::string iso8601() const;

    constexpr Date addingSeconds(double seconds) const noexcept {
        return Date(m_seconds + seconds);
    }
    constexpr double secondsSince(Date earlier) const noexcept {
        return m_seconds - earlier.m_seconds;
    }

    friend constexpr bool operator==(Date, Date) noexcept = default;
    friend constexpr std::partial_ordering operator<=>(Date, Date) noexcept = default;

private:
    constexpr explicit Date(double seconds) noexcept : m_seconds(seconds) {}

    double m_seconds = 0.0; // since 2001-01-01 00:00 UTC
};

} // namespace tarq

template <> struct std::hash<tarq::Date> {
    std::size_t operator()(tarq::Date date) const noexcept {
        // 0.0 and -0.0 are equal dates and must hash alike.
        const double seconds = date.referenceSeconds();
        return std::hash<double>{}(seconds == 0.0 ? 0.0 : seconds);
    }
};
