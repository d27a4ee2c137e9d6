#include "workflow/expression/ExpressionDates.h"

#include <unicode/calendar.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace tarq::workflow::dates {

namespace {

const icu::Locale& posixLocale() {
    static const icu::Locale locale("en_US_POSIX");
    return locale;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The zone named `identifier`, or null when ICU knows no such zone.
std::unique_ptr<icu::TimeZone> zoneNamed(std::string_view identifier) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(unicode(identifier)));
    if (!zone || *zone == icu::TimeZone::getUnknown())
        return nullptr;
    return zone;
}

std::unique_ptr<icu::TimeZone> zoneOrUTC(std::string_view identifier) {
    if (auto zone = zoneNamed(identifier))
        return zone;
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone());
}

std::unique_ptr<icu::SimpleDateFormat> makeFormatter(std::string_view pattern, std::string_view timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    auto made = std::make_unique<icu::SimpleDateFormat>(unicode(pattern), posixLocale(), status);
    if (U_FAILURE(status))
        return nullptr;
    made->adoptTimeZone(zoneOrUTC(timeZone).release());
    made->setLenient(false);
    return made;
}

// A formatter for one pattern and zone, lent to one caller at a time: ICU's
// format objects are not safe for concurrent use.
struct SharedFormatter {
    explicit SharedFormatter(std::unique_ptr<icu::SimpleDateFormat> made) : formatter(std::move(made)) {}
    std::mutex mutex;
    const std::unique_ptr<icu::SimpleDateFormat> formatter; // null: ICU refused the pattern
};

// Holds a formatter's lock for as long as it is used.
class LentFormatter {
public:
    explicit LentFormatter(std::shared_ptr<SharedFormatter> shared)
        : m_shared(std::move(shared)), m_lock(m_shared->mutex) {}
    icu::SimpleDateFormat* operator->() const { return m_shared->formatter.get(); }
    explicit operator bool() const { return m_shared->formatter != nullptr; }

private:
    std::shared_ptr<SharedFormatter> m_shared;
    std::unique_lock<std::mutex> m_lock;
};

// Making a formatter costs far more than using one, and every run formats the
// same few dates when it begins. Patterns can come from workflows, so the cache
// starts over once it holds kMaxCachedFormatters; a formatter lent out stays
// alive until its caller is done.
constexpr std::size_t kMaxCachedFormatters = 64;

struct FormatterCache {
    std::mutex mutex; // guards entries
    std::map<std::pair<std::string, std::string>, std::shared_ptr<SharedFormatter>> entries;
};

FormatterCache& formatterCache() {
    // Never destroyed, so that a thread still formatting at exit finds it.
    static auto* const cache = new FormatterCache;
    return *cache;
}

LentFormatter formatter(std::string_view pattern, std::string_view timeZone) {
    auto& cache = formatterCache();
    std::pair<std::string, std::string> key(pattern, timeZone);
    std::shared_ptr<SharedFormatter> shared;
    {
        std::lock_guard lock(cache.mutex);
        if (const auto found = cache.entries.find(key); found != cache.entries.end())
            shared = found->second;
    }
    if (!shared) {
        // Made outside the lock, so that a new pattern holds up no other caller.
        auto made = std::make_shared<SharedFormatter>(makeFormatter(pattern, timeZone));
        std::lock_guard lock(cache.mutex);
        if (cache.entries.size() >= kMaxCachedFormatters)
            cache.entries.clear();
        // Another caller may have made the same one meanwhile; either serves.
        shared = cache.entries.try_emplace(std::move(key), std::move(made)).first->second;
    }
    // Locked only once the cache's lock is let go, so a caller waiting for a
    // busy formatter holds up none that wants another.
    return LentFormatter(std::move(shared));
}

Instant fromMilliseconds(double milliseconds) {
    return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double, std::milli>(milliseconds)));
}

// Reads fixed-width ISO 8601 fields from left to right.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool number(int width, int& out) {
        if (m_text.size() - m_at < static_cast<std::size_t>(width))
            return false;
        out = 0;
        for (int i = 0; i < width; ++i) {
            char c = m_text[m_at + i];
            if (c < '0' || c > '9')
                return false;
            out = out * 10 + (c - '0');
        }
        m_at += width;
        return true;
    }
    bool literal(char c) {
        if (m_at >= m_text.size() || m_text[m_at] != c)
            return false;
        ++m_at;
        return true;
    }
    // One or more digits after the decimal point, as nanoseconds (digits past
    // the ninth are read and dropped).
    bool fraction(std::int64_t& nanoseconds) {
        std::size_t start = m_at;
        nanoseconds = 0;
        std::int64_t scale = 100'000'000;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            nanoseconds += (m_text[m_at] - '0') * scale;
            scale /= 10;
            ++m_at;
        }
        return m_at > start;
    }
    bool atEnd() const { return m_at == m_text.size(); }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

std::optional<Instant> readInternetDateTime(std::string_view text, bool withFraction) {
    Reader reader(text);
    int year, month, day, hour, minute, second;
    if (!(reader.number(4, year) && reader.literal('-') && reader.number(2, month) && reader.literal('-')
          && reader.number(2, day) && reader.literal('T') && reader.number(2, hour) && reader.literal(':')
          && reader.number(2, minute) && reader.literal(':') && reader.number(2, second)))
        return std::nullopt;
    std::int64_t fractionNanoseconds = 0;
    if (withFraction && !(reader.literal('.') && reader.fraction(fractionNanoseconds)))
        return std::nullopt;
    int offsetMinutes = 0;
    if (!reader.literal('Z')) {
        int sign = reader.literal('+') ? 1 : reader.literal('-') ? -1 : 0;
        int offsetHours, offsetRest;
        if (sign == 0 || !(reader.number(2, offsetHours) && reader.literal(':') && reader.number(2, offsetRest))
            || offsetHours > 23 || offsetRest > 59)
            return std::nullopt;
        offsetMinutes = sign * (offsetHours * 60 + offsetRest);
    }
    if (!reader.atEnd())
        return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                     std::chrono::day(unsigned(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    using namespace std::chrono;
    auto local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second)
                 + std::chrono::nanoseconds(fractionNanoseconds);
    return time_point_cast<Instant::duration>(local - minutes(offsetMinutes));
}

std::optional<Instant> parseWithPattern(std::string_view text, std::string_view pattern, std::string_view timeZone) {
    auto reader = formatter(pattern, timeZone);
    if (!reader)
        return std::nullopt;
    icu::UnicodeString source = unicode(text);
    icu::ParsePosition position(0);
    UDate date = reader->parse(source, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length())
        return std::nullopt;
    return fromMilliseconds(date);
}

} // namespace

std::size_t keptFormatterCount() {
    auto& cache = formatterCache();
    std::lock_guard lock(cache.mutex);
    return cache.entries.size();
}

bool isKnownTimeZone(std::string_view identifier) {
    return zoneNamed(identifier) != nullptr;
}

std::string hostTimeZone() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString identifier;
    if (!zone || *zone == icu::TimeZone::getUnknown())
        return "UTC";
    return utf8(zone->getID(identifier));
}

std::string format(double millisecondsSince1970, std::string_view pattern, std::string_view timeZone) {
    auto writer = formatter(pattern, timeZone);
    if (!writer || !std::isfinite(millisecondsSince1970))
        return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(writer->getCalendar()->clone());
    calendar->setTime(millisecondsSince1970, status);
    if (U_FAILURE(status))
        return {};
    icu::UnicodeString out;
    icu::FieldPosition ignored;
    writer->format(*calendar, out, ignored);
    return utf8(out);
}

double epochMilliseconds(Instant instant) {
    // Whole milliseconds first: the nanoseconds divided as a double would
    // turn .250 into .249999…, which a calendar rounds down to .249.
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch());
    return static_cast<double>(milliseconds.count());
}

std::string format(Instant instant, std::string_view pattern, std::string_view timeZone) {
    return format(epochMilliseconds(instant), pattern, timeZone);
}

std::string internetDateTime(Instant instant) {
    return format(instant, "yyyy-MM-dd'T'HH:mm:ssXXXXX", "UTC");
}

std::optional<Instant> parse(std::string_view text, std::string_view timeZone) {
    if (auto instant = readInternetDateTime(text, false))
        return instant;
    if (auto instant = readInternetDateTime(text, true))
        return instant;
    for (std::string_view pattern : {"yyyy-MM-dd'T'HH:mm:ss", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd"}) {
        if (auto instant = parseWithPattern(text, pattern, timeZone))
            return instant;
    }
    return std::nullopt;
}

} // namespace tarq::workflow::dates
