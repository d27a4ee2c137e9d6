#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Dates of the expression language through ICU: Unicode date field patterns
// (UTS #35) in the locale "en_US_POSIX" and IANA time zones. Private to this
// module; pure functions callable from any thread. Formatters are made once per
// pattern and zone and shared, one caller at a time.
namespace tarq::workflow::dates {

using Instant = std::chrono::system_clock::time_point;

// Whether `identifier` names a time zone: an IANA name such as "Europe/Paris",
// "UTC", or a custom offset such as "GMT+02:00".
bool isKnownTimeZone(std::string_view identifier);

// The zone the host is set to, as an identifier; "UTC" when it cannot be told.
std::string hostTimeZone();

// `millisecondsSince1970` written with `pattern` in the zone `timeZone` (an
// unknown zone counts as UTC). A pattern that ICU refuses, or an instant that
// no calendar can hold, gives the empty string.
std::string format(double millisecondsSince1970, std::string_view pattern, std::string_view timeZone);
// The instant as whole milliseconds since 1970, rounded down (a calendar holds
// no finer time), exactly.
double epochMilliseconds(Instant instant);
std::string format(Instant instant, std::string_view pattern, std::string_view timeZone);

// How many formatters are kept for reuse: never more than a fixed bound, however
// many patterns and zones were asked for.
std::size_t keptFormatterCount();

// The instant written in whole seconds as ISO 8601 in UTC: 2026-03-01T09:05:00Z.
std::string internetDateTime(Instant instant);

// Reads the first of these forms that covers the whole text: ISO 8601
// internet date-time with a zone (Z or +hh:mm) without and then with
// fractional seconds; then, in `timeZone`, "yyyy-MM-dd'T'HH:mm:ss",
// "yyyy-MM-dd HH:mm:ss" and "yyyy-MM-dd" (the start of that day).
std::optional<Instant> parse(std::string_view text, std::string_view timeZone);

} // namespace tarq::workflow::dates
