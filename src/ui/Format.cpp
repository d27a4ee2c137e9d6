#include "ui/Format.h"

#include <QLocale>

#include <fmt/format.h>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace tarq::ui::Format {

namespace {

const std::string kNone = "\u2014";

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

UDate icuDate(Date date) {
    return date.unixMilliseconds();
}

// ICU settles the default zone once and hands out a clone of it at each call,
// which costs more than formatting: each thread keeps its clone.
const icu::TimeZone& defaultZone() {
    thread_local const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    return zone ? *zone : *icu::TimeZone::getGMT();
}

// Making an ICU date format costs far more than using one (a long timeline
// formats thousands of times), so each thread keeps those it made, by kind,
// locale and zone. The pattern comes from the locale's skeleton, whose "j"
// takes the hour cycle of its "hours" keyword. Nothing when ICU cannot make one.
const icu::DateFormat* dateFormat(bool withDate, const icu::Locale& locale,
                                  const icu::TimeZone& zone) {
    thread_local std::map<std::string, std::unique_ptr<icu::DateFormat>> formats;
    icu::UnicodeString zoneID;
    zone.getID(zoneID);
    auto& format = formats[fmt::format("{}|{}|{}", withDate, locale.getName(), utf8(zoneID))];
    if (!format) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status))
            return nullptr;
        const icu::UnicodeString pattern =
            generator->getBestPattern(withDate ? u"yMMMdjmm" : u"jmmss", status);
        auto made = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
        if (U_FAILURE(status))
            return nullptr;
        made->setTimeZone(zone);
        format = std::move(made);
    }
    return format.get();
}

} // namespace

std::string duration(std::optional<double> seconds) {
    if (!seconds)
        return kNone;
    const double x = *seconds;
    if (std::isnan(x))
        return kNone;
    if (x < 1)
        return std::isinf(x) ? kNone : fmt::format("{:.0f} ms", x * 1000);
    if (x < 60)
        return fmt::format("{:.1f} s", x);
    if (!(x < 9.2e18)) // does not fit whole seconds of 64 bits
        return kNone;
    const auto n = static_cast<std::int64_t>(x);
    if (x < 3600)
        return fmt::format("{} min {} s", n / 60, n % 60);
    return fmt::format("{} h {} min", n / 3600, (n % 3600) / 60);
}

std::string cost(double dollars, bool complete) {
    const bool belowACent = dollars > 0 && dollars < 0.01;
    // fmt's fixed formats ignore the C locale: the decimal separator is always ".".
    return fmt::format("{}${:.{}f}", complete ? "" : "\u2265 ", dollars, belowACent ? 4 : 2);
}

std::string tokens(std::int64_t count) {
    if (count < 1000)
        return fmt::format("{}", count);
    if (count < 1'000'000)
        return fmt::format("{:.1f}k", static_cast<double>(count) / 1000.0);
    return fmt::format("{:.1f}M", static_cast<double>(count) / 1'000'000.0);
}

std::string number(std::int64_t value) {
    // Unsigned, so that the smallest value has a magnitude too.
    const std::uint64_t magnitude =
        value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    const std::string digits = fmt::format("{}", magnitude);
    std::string grouped = value < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string counted(std::int64_t count, std::string_view one, std::string_view many) {
    return number(count) + " " + std::string(count == 1 || count == -1 ? one : many);
}

std::string relative(std::optional<Date> date) {
    return relative(date, Date::now(), icu::Locale::getDefault());
}

std::string relative(std::optional<Date> date, Date now, const icu::Locale& locale) {
    if (!date)
        return kNone;
    double interval = date->secondsSince(now); // negative in the past
    if (interval <= 0 && interval > -60)
        return "just now";
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status))
        return kNone;
    if (interval > 0 && interval < 60) {
        // A time to come has not happened: its seconds, at least one. Rounded
        // up to the whole minute, it is that minute, as the next one reads.
        const double seconds = std::max(1.0, std::ceil(interval));
        if (seconds < 60) {
            icu::UnicodeString text;
            formatter.formatNumeric(seconds, UDAT_REL_UNIT_SECOND, text, status);
            return U_FAILURE(status) ? kNone : utf8(text);
        }
        interval = seconds;
    }
    // Largest unit that fits, as the platform's abbreviated form does.
    const double magnitude = std::fabs(interval);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    double amount = interval;
    constexpr double minute = 60, hour = 3600, day = 86400, week = 7 * day, month = 30.44 * day,
                     year = 365.25 * day;
    if (magnitude >= year) {
        unit = UDAT_REL_UNIT_YEAR;
        amount = interval / year;
    } else if (magnitude >= month) {
        unit = UDAT_REL_UNIT_MONTH;
        amount = interval / month;
    } else if (magnitude >= week) {
        unit = UDAT_REL_UNIT_WEEK;
        amount = interval / week;
    } else if (magnitude >= day) {
        unit = UDAT_REL_UNIT_DAY;
        amount = interval / day;
    } else if (magnitude >= hour) {
        unit = UDAT_REL_UNIT_HOUR;
        amount = interval / hour;
    } else {
        unit = UDAT_REL_UNIT_MINUTE;
        amount = interval / minute;
    }
    amount = std::trunc(amount);
    icu::UnicodeString text;
    formatter.formatNumeric(amount, unit, text, status);
    return U_FAILURE(status) ? kNone : utf8(text);
}

bool prefersTwelveHourClock() {
    static const bool twelve = QLocale::system()
                                   .timeFormat(QLocale::ShortFormat)
                                   .contains(QLatin1Char('a'), Qt::CaseInsensitive);
    return twelve;
}

icu::Locale clockLocale() {
    // Made once per thread: the person's clock and ICU's default hold for the process.
    thread_local const icu::Locale locale = [] {
        icu::Locale made = icu::Locale::getDefault();
        UErrorCode status = U_ZERO_ERROR;
        made.setKeywordValue("hours", prefersTwelveHourClock() ? "h12" : "h23", status);
        return made;
    }();
    return locale;
}

std::string pickerFormat() {
    return prefersTwelveHourClock() ? "d MMM yyyy h:mm AP" : "d MMM yyyy HH:mm";
}

std::string time(Date date) {
    return time(date, clockLocale(), defaultZone());
}

std::string time(Date date, const icu::Locale& locale, const icu::TimeZone& zone) {
    // The time shows whole seconds, and a timeline formats many events of one
    // second in a row: the last text is kept for its second, locale and zone.
    struct Last {
        std::int64_t second = 0;
        std::string locale;
        icu::UnicodeString zone;
        std::string text;
        bool held = false;
    };
    thread_local Last last;
    const auto second = static_cast<std::int64_t>(std::floor(date.unixSeconds()));
    icu::UnicodeString zoneID;
    zone.getID(zoneID);
    if (last.held && last.second == second && last.zone == zoneID && last.locale == locale.getName())
        return last.text;
    const icu::DateFormat* format = dateFormat(false, locale, zone);
    if (!format)
        return kNone;
    icu::UnicodeString text;
    format->format(icuDate(date), text);
    last = Last{second, locale.getName(), zoneID, utf8(text), true};
    return last.text;
}

std::string dateTime(std::optional<Date> date) {
    return dateTime(date, clockLocale(), defaultZone());
}

std::string dateTime(std::optional<Date> date, const icu::Locale& locale,
                     const icu::TimeZone& zone) {
    if (!date)
        return kNone;
    const icu::DateFormat* format = dateFormat(true, locale, zone);
    if (!format)
        return kNone;
    icu::UnicodeString text;
    format->format(icuDate(*date), text);
    return utf8(text);
}

std::string bytes(std::int64_t count) {
    return bytes(count, icu::Locale::getDefault());
}

std::string bytes(std::int64_t count, const icu::Locale& locale) {
    const double magnitude = std::fabs(static_cast<double>(count));
    if (magnitude < 1000)
        return fmt::format("{} {}", count, magnitude == 1 ? "byte" : "bytes");
    struct Unit {
        const char* name;
        double size;
        int decimals;
    };
    static constexpr Unit units[] = {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2},
                                     {"TB", 1e12, 2}, {"PB", 1e15, 2}, {"EB", 1e18, 2}};
    const Unit* unit = &units[0];
    for (const Unit& candidate : units) {
        // A value that rounds up to the next unit is shown in it ("1 MB", not "1000 KB").
        const double rounded = std::round(magnitude / candidate.size * std::pow(10, candidate.decimals)) /
                               std::pow(10, candidate.decimals);
        if (rounded < 1000 || &candidate == &units[std::size(units) - 1]) {
            unit = &candidate;
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> number(icu::NumberFormat::createInstance(locale, status));
    if (U_FAILURE(status) || !number)
        return fmt::format("{:.{}f} {}", static_cast<double>(count) / unit->size, unit->decimals,
                           unit->name);
    number->setMinimumFractionDigits(0);
    number->setMaximumFractionDigits(unit->decimals);
    number->setRoundingMode(icu::NumberFormat::kRoundHalfUp);
    icu::UnicodeString text;
    number->format(static_cast<double>(count) / unit->size, text);
    return fmt::format("{} {}", utf8(text), unit->name);
}

} // namespace tarq::ui::Format
