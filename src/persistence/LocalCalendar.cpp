#include "persistence/LocalCalendar.h"

#include <fmt/format.h>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cmath>
#include <utility>

namespace tarq::persistence {

namespace {

UDate millisOf(Date date) {
    return date.unixMilliseconds();
}

Date dateOf(UDate millis) {
    return Date::fromUnixMilliseconds(millis);
}

std::unique_ptr<icu::Calendar> calendarIn(icu::TimeZone* zone) {
    UErrorCode status = U_ZERO_ERROR;
    // Adopts the zone, also when it fails.
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone, icu::Locale::getRoot(), status);
    if (U_FAILURE(status))
        return nullptr;
    // A day whose midnight does not exist starts at the first instant after the
    // gap; a repeated midnight at its first occurrence.
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    return calendar;
}

} // namespace

struct LocalCalendar::Impl {
    std::unique_ptr<icu::Calendar> calendar;
};

LocalCalendar::LocalCalendar(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
LocalCalendar::LocalCalendar(LocalCalendar&&) noexcept = default;
LocalCalendar& LocalCalendar::operator=(LocalCalendar&&) noexcept = default;
LocalCalendar::~LocalCalendar() = default;

std::optional<LocalCalendar> LocalCalendar::named(const std::string& zoneID) {
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneID)));
    if (!zone || *zone == icu::TimeZone::getUnknown())
        return std::nullopt;
    auto calendar = calendarIn(zone.release());
    if (!calendar)
        return std::nullopt;
    return LocalCalendar(std::make_unique<Impl>(std::move(calendar)));
}

LocalCalendar LocalCalendar::system() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (!zone || *zone == icu::TimeZone::getUnknown())
        zone.reset(icu::TimeZone::getGMT()->clone());
    auto calendar = calendarIn(zone.release());
    if (!calendar) // only when ICU cannot allocate
        throw std::bad_alloc();
    return LocalCalendar(std::make_unique<Impl>(std::move(calendar)));
}

Date LocalCalendar::startOfDay(Date date) {
    UErrorCode status = U_ZERO_ERROR;
    m_impl->calendar->setTime(millisOf(date), status);
    const auto era = m_impl->calendar->get(UCAL_ERA, status);
    const auto year = m_impl->calendar->get(UCAL_YEAR, status);
    const auto month = m_impl->calendar->get(UCAL_MONTH, status);
    const auto day = m_impl->calendar->get(UCAL_DATE, status);
    m_impl->calendar->clear();
    m_impl->calendar->set(UCAL_ERA, era);
    m_impl->calendar->set(year, month, day);
    const UDate start = m_impl->calendar->getTime(status);
    return U_SUCCESS(status) ? dateOf(start) : date;
}

std::optional<Date> LocalCalendar::startOfDay(Date date, std::int64_t days) {
    if (days < INT32_MIN || days > INT32_MAX || !std::isfinite(date.referenceSeconds()))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    m_impl->calendar->setTime(millisOf(startOfDay(date)), status);
    m_impl->calendar->add(UCAL_DATE, static_cast<std::int32_t>(days), status);
    const UDate moved = m_impl->calendar->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return startOfDay(dateOf(moved));
}

std::string LocalCalendar::dayText(Date date) {
    UErrorCode status = U_ZERO_ERROR;
    m_impl->calendar->setTime(millisOf(date), status);
    const auto year = m_impl->calendar->get(UCAL_YEAR, status);
    const auto month = m_impl->calendar->get(UCAL_MONTH, status) + 1;
    const auto day = m_impl->calendar->get(UCAL_DATE, status);
    return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

} // namespace tarq::persistence
