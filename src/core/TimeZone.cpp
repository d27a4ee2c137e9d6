#include "core/TimeZone.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace tarq {

struct TimeZone::Rules {
    std::unique_ptr<const icu::TimeZone> zone;
};

namespace {

// Adopts a zone ICU made; null for its "unknown" placeholder.
std::unique_ptr<const icu::TimeZone> known(icu::TimeZone* made) {
    std::unique_ptr<const icu::TimeZone> zone(made);
    if (!zone || *zone == icu::TimeZone::getUnknown())
        return nullptr;
    return zone;
}

std::string identifierOf(const icu::TimeZone& zone) {
    icu::UnicodeString identifier;
    zone.getID(identifier);
    std::string out;
    identifier.toUTF8String(out);
    return out;
}

} // namespace

TimeZone::TimeZone(std::string identifier, std::shared_ptr<const Rules> rules)
    : m_identifier(std::move(identifier)), m_rules(std::move(rules)) {}

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
    // No zone name comes near this; it keeps the length within ICU's sizes.
    if (identifier.size() > 256)
        return std::nullopt;
    auto zone = known(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(identifier.data(), static_cast<std::int32_t>(identifier.size())))));
    if (!zone)
        return std::nullopt;
    auto name = identifierOf(*zone);
    return TimeZone(std::move(name), std::make_shared<const Rules>(Rules{std::move(zone)}));
}

TimeZone TimeZone::current() {
    // ICU caches the host zone's name in an unguarded buffer; detection must
    // not run on two threads at once.
    static std::mutex detection;
    std::unique_ptr<const icu::TimeZone> zone;
    {
        const std::lock_guard lock(detection);
        zone = known(icu::TimeZone::detectHostTimeZone());
    }
    if (!zone)
        return utc();
    auto name = identifierOf(*zone);
    return TimeZone(std::move(name), std::make_shared<const Rules>(Rules{std::move(zone)}));
}

TimeZone TimeZone::utc() {
    static const TimeZone zone = *named("UTC");
    return zone;
}

std::int64_t TimeZone::offsetSeconds(std::int64_t unixSeconds) const {
    std::int32_t raw = 0;
    std::int32_t daylight = 0;
    UErrorCode status = U_ZERO_ERROR;
    m_rules->zone->getOffset(static_cast<UDate>(unixSeconds) * 1000.0, false, raw, daylight,
                             status);
    if (U_FAILURE(status))
        return 0;
    return (std::int64_t{raw} + daylight) / 1000;
}

TimeZone::OffsetSpan TimeZone::offsetSpan(std::int64_t unixSeconds) const {
    OffsetSpan span{offsetSeconds(unixSeconds), std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max()};
    const auto* rules = dynamic_cast<const icu::BasicTimeZone*>(m_rules->zone.get());
    if (rules == nullptr)
        return OffsetSpan{span.offset, unixSeconds, unixSeconds + 1};
    // A change at a fraction of a second applies from the next whole second.
    const auto firstSecondOf = [](const icu::TimeZoneTransition& change) {
        return static_cast<std::int64_t>(std::ceil(change.getTime() / 1000.0));
    };
    const auto milliseconds = static_cast<UDate>(unixSeconds) * 1000.0;
    icu::TimeZoneTransition change;
    if (rules->getPreviousTransition(milliseconds, true, change))
        span.from = std::min(firstSecondOf(change), unixSeconds);
    if (rules->getNextTransition(milliseconds, false, change))
        span.until = std::max(firstSecondOf(change), unixSeconds + 1);
    return span;
}

const TimeZone::OffsetSpan& ZoneOffsets::spanAt(std::int64_t unixSeconds) {
    for (const auto& span : m_spans) {
        if (span.contains(unixSeconds))
            return span;
    }
    return m_spans.emplace_back(m_zone.offsetSpan(unixSeconds));
}

std::int64_t ZoneOffsets::offsetSeconds(std::int64_t unixSeconds) {
    return spanAt(unixSeconds).offset;
}

std::pair<std::int64_t, std::int64_t> ZoneOffsets::offsetRange(std::int64_t from,
                                                               std::int64_t until) {
    auto least = std::numeric_limits<std::int64_t>::max();
    auto greatest = std::numeric_limits<std::int64_t>::min();
    // Every span ends after the instant it was found for, so this advances.
    for (auto instant = from; instant < until;) {
        const auto& span = spanAt(instant);
        least = std::min(least, span.offset);
        greatest = std::max(greatest, span.offset);
        instant = span.until;
    }
    return {least, greatest};
}

LocalTime::Resolution LocalTime::resolve(std::int64_t wallSeconds, const TimeZone& zone) {
    ZoneOffsets offsets(zone);
    return resolve(wallSeconds, offsets);
}

LocalTime::Resolution LocalTime::resolve(std::int64_t wallSeconds, ZoneOffsets& zone) {
    constexpr std::int64_t day = 86400;
    std::vector<std::int64_t> offsets;
    for (const auto probe : {wallSeconds - day, wallSeconds, wallSeconds + day}) {
        const auto offset = zone.offsetSeconds(probe);
        if (std::ranges::find(offsets, offset) == offsets.end())
            offsets.push_back(offset);
    }

    // The wall time occurs under offset p when the instant it names under p
    // really has offset p.
    std::vector<std::int64_t> instants;
    for (const auto offset : offsets) {
        if (zone.offsetSeconds(wallSeconds - offset) == offset)
            instants.push_back(wallSeconds - offset);
    }
    std::ranges::sort(instants);
    if (instants.size() == 1)
        return Single{instants.front()};
    if (instants.size() > 1)
        return Repeated{instants.front(), instants.back()};

    if (offsets.size() < 2)
        return Single{wallSeconds - offsets.front()};
    const auto [smallest, largest] = std::ranges::minmax(offsets);
    auto lo = wallSeconds - largest;
    auto hi = wallSeconds - smallest;
    const auto before = zone.offsetSeconds(lo);
    if (before == zone.offsetSeconds(hi))
        return Single{hi};
    // The change lies in (lo, hi]: find its first second.
    while (hi - lo > 1) {
        const auto mid = lo + (hi - lo) / 2;
        (zone.offsetSeconds(mid) == before ? lo : hi) = mid;
    }
    return Shifted{hi};
}

} // namespace tarq
