#pragma once

#include "core/Date.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarq::persistence {

// Gregorian calendar days in one time zone, by that zone's rules: a day may
// last 23 or 25 hours, and on a day whose midnight is skipped by a clock change
// it starts at the first instant that exists. Not thread-safe: one per use.
class LocalCalendar {
public:
    // The zone of an IANA name ("Europe/Berlin"); nothing for an unknown name.
    static std::optional<LocalCalendar> named(const std::string& zoneID);
    // This computer's zone as it is now (TZ, else /etc/localtime); UTC when it
    // cannot be told.
    static LocalCalendar system();

    LocalCalendar(LocalCalendar&&) noexcept;
    LocalCalendar& operator=(LocalCalendar&&) noexcept;
    ~LocalCalendar();

    // The first instant of the local day that holds `date`.
    Date startOfDay(Date date);
    // The start of the day `days` calendar days after the one holding `date`;
    // nothing when the calendar cannot reach it.
    std::optional<Date> startOfDay(Date date, std::int64_t days);
    // The local day holding `date` as "yyyy-MM-dd".
    std::string dayText(Date date);

private:
    struct Impl;
    explicit LocalCalendar(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl; // the ICU calendar
};

} // namespace tarq::persistence
