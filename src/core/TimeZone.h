#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarq {

// A time zone of the platform's zone database (ICU's), answering one question:
// the offset from GMT in effect at an instant. An immutable value sharing its
// rules; copies are cheap and any thread may use them at once.
class TimeZone {
public:
    // The zone with that identifier ("Europe/Berlin", "UTC", or a custom
    // "GMT+02:00"); absent when the database knows no such zone.
    static std::optional<TimeZone> named(std::string_view identifier);
    // The system's zone as it stands now (the TZ variable, else /etc/localtime),
    // read again on every call; UTC when it cannot be determined.
    static TimeZone current();
    static TimeZone utc();

    const std::string& identifier() const noexcept { return m_identifier; }

    // Seconds east of GMT, daylight saving included, at `unixSeconds` (whole
    // seconds since 1970-01-01 00:00 UTC).
    std::int64_t offsetSeconds(std::int64_t unixSeconds) const;

    // The offset at an instant and the instants [from, until) over which it
    // holds; from and until are the zone's neighbouring changes (the 64-bit
    // limits where there is none).
    struct OffsetSpan {
        std::int64_t offset;
        std::int64_t from;
        std::int64_t until;
        bool contains(std::int64_t unixSeconds) const {
            return unixSeconds >= from && unixSeconds < until;
        }
    };
    OffsetSpan offsetSpan(std::int64_t unixSeconds) const;

    // Zones are equal when their identifiers are.
    bool operator==(const TimeZone& other) const { return m_identifier == other.m_identifier; }

private:
    struct Rules;
    TimeZone(std::string identifier, std::shared_ptr<const Rules> rules);

    std::string m_identifier;
    std::shared_ptr<const Rules> m_rules;
};

// Answers offset look-ups of one search from the spans it has already met, so
// the many look-ups near a daylight-saving change query the zone database only
// a few times. Short-lived and for one thread; the zone must outlive it.
class ZoneOffsets {
public:
    explicit ZoneOffsets(const TimeZone& zone) : m_zone(zone) {}
    std::int64_t offsetSeconds(std::int64_t unixSeconds);
    // The least and the greatest offset in force at the instants [from, until);
    // from < until.
    std::pair<std::int64_t, std::int64_t> offsetRange(std::int64_t from, std::int64_t until);

private:
    const TimeZone::OffsetSpan& spanAt(std::int64_t unixSeconds);

    const TimeZone& m_zone;
    std::vector<TimeZone::OffsetSpan> m_spans; // met so far, in no order
};

// Local wall-clock times in a zone whose clock jumps: a wall time may occur
// once, not at all (skipped by a spring-forward change) or twice (repeated by a
// fall-back change). Wall times are seconds from 1970-01-01 00:00 of the local
// calendar, counted as if it were UTC; instants are Unix seconds.
struct LocalTime {
    struct Single {
        std::int64_t instant;
        bool operator==(const Single&) const = default;
    };
    // The wall time does not occur; `instant` is the first whole second of the
    // zone's new offset, where the clock resumes.
    struct Shifted {
        std::int64_t instant;
        bool operator==(const Shifted&) const = default;
    };
    // The wall time occurs twice; first < second.
    struct Repeated {
        std::int64_t first;
        std::int64_t second;
        bool operator==(const Repeated&) const = default;
    };
    using Resolution = std::variant<Single, Shifted, Repeated>;

    // Judges by the zone's offsets a day before, at and a day after
    // `wallSeconds`, so it expects at most one change in that span.
    static Resolution resolve(std::int64_t wallSeconds, const TimeZone& zone);
    static Resolution resolve(std::int64_t wallSeconds, ZoneOffsets& offsets);
};

} // namespace tarq
