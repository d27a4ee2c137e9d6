#pragma once

#include "core/Coding.h"
#include "core/Date.h"

#include <cstdint>
#include <string>

namespace tarq::persistence {

// Run totals of one local calendar day. Identified by `day`; every key is
// required in JSON.
struct DailyUsage {
    Date date;                  // the day's first instant in the time zone it was counted in
    std::string day;            // the same day as "yyyy-MM-dd"
    std::int64_t runs = 0;      // runs queued that day, any status
    std::int64_t succeeded = 0; // of those, SUCCEEDED
    std::int64_t failed = 0;    // of those, in the failure group (RunStatusGroups.h)
    std::int64_t tokens = 0;
    double costUSD = 0;

    const std::string& id() const noexcept { return day; }

    bool operator==(const DailyUsage&) const = default;
};
TARQ_CODABLE(DailyUsage, date, day, runs, succeeded, failed, tokens, costUSD);

} // namespace tarq::persistence
