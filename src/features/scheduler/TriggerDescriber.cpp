#include "features/scheduler/TriggerDescriber.h"

#include "ui/Format.h"

#include "core/CronExpression.h"
#include "core/PathResolver.h"
#include "platform/DesktopEntry.h"

#include <fmt/format.h>

#include <unicode/dtfmtsym.h>
#include <unicode/listformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>

namespace tarq::features::scheduler::TriggerDescriber {

namespace {

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// What wording needs of one locale, made once: ICU's list formatter and the
// full weekday and month names.
struct LocaleTexts {
    std::unique_ptr<icu::ListFormatter> lists;
    std::vector<std::string> weekdays; // index 0 is Sunday
    std::vector<std::string> months;   // index 0 is January
};

const LocaleTexts& textsFor(const icu::Locale& locale) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<LocaleTexts>> cache;
    const std::lock_guard lock(mutex);
    auto& slot = cache[locale.getName()];
    if (slot)
        return *slot;
    slot = std::make_unique<LocaleTexts>();
    UErrorCode status = U_ZERO_ERROR;
    slot->lists.reset(icu::ListFormatter::createInstance(locale, status));
    if (U_FAILURE(status))
        slot->lists.reset();
    status = U_ZERO_ERROR;
    const icu::DateFormatSymbols symbols(locale, status);
    int32_t count = 0;
    // ICU's weekday array is 1-based: [1] is Sunday.
    const icu::UnicodeString* weekdays = symbols.getWeekdays(count);
    for (int32_t i = 1; i < count && i <= 7; ++i)
        slot->weekdays.push_back(utf8(weekdays[i]));
    const icu::UnicodeString* months = symbols.getMonths(count);
    for (int32_t i = 0; i < count && i < 12; ++i)
        slot->months.push_back(utf8(months[i]));
    if (slot->weekdays.size() != 7)
        slot->weekdays = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    if (slot->months.size() != 12)
        slot->months = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};
    return *slot;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string clockText(int hour, int minute, const icu::Locale& locale) {
    return TriggerDescriber::clockText(hour, minute, TriggerDescriber::hasTwelveHourClock(locale));
}

bool isContiguous(const CronField& field) {
    return field.kind == CronField::Kind::values && field.values.size() >= 2 &&
           field.values.back() - field.values.front() ==
               static_cast<int>(field.values.size()) - 1;
}

bool isSingle(const CronField& field) {
    return field.kind == CronField::Kind::values && field.values.size() == 1;
}

std::string fallback(std::string_view trimmed) {
    return fmt::format("On the schedule “{}”", trimmed);
}

std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

std::vector<std::string> numberTexts(const std::vector<int>& values) {
    std::vector<std::string> out;
    for (const int value : values)
        out.push_back(std::to_string(value));
    return out;
}

} // namespace

const std::map<std::string, std::string>& macros() {
    static const std::map<std::string, std::string> table{
        {"@hourly", "0 * * * *"},  {"@daily", "0 0 * * *"},   {"@midnight", "0 0 * * *"},
        {"@weekly", "0 0 * * 0"},  {"@monthly", "0 0 1 * *"}, {"@yearly", "0 0 1 1 *"},
        {"@annually", "0 0 1 1 *"},
    };
    return table;
}

const std::map<std::string, int>& monthNames() {
    static const std::map<std::string, int> table{
        {"JAN", 1}, {"FEB", 2}, {"MAR", 3}, {"APR", 4},  {"MAY", 5},  {"JUN", 6},
        {"JUL", 7}, {"AUG", 8}, {"SEP", 9}, {"OCT", 10}, {"NOV", 11}, {"DEC", 12},
    };
    return table;
}

const std::map<std::string, int>& dayNames() {
    static const std::map<std::string, int> table{
        {"SUN", 0}, {"MON", 1}, {"TUE", 2}, {"WED", 3}, {"THU", 4}, {"FRI", 5}, {"SAT", 6},
    };
    return table;
}

std::optional<int> decimal(std::string_view text, bool allowSign) {
    if (allowSign && !text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const std::string_view digits = allowSign && !text.empty() && text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::string expandMacro(std::string_view expression) {
    std::string trimmed = trimBlanks(expression);
    const auto macro = macros().find(lower(trimmed));
    return macro == macros().end() ? trimmed : macro->second;
}

std::vector<std::string> splitFields(std::string_view text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto space = text.find(' ', start);
        const auto end = space == std::string_view::npos ? text.size() : space;
        if (end > start)
            fields.emplace_back(text.substr(start, end - start));
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    return fields;
}

std::optional<CronField> parseField(std::string_view text, int min, int max,
                                    const std::map<std::string, int>& names, bool wrapSeven) {
    const auto number = [&](std::string_view token) -> std::optional<int> {
        const auto named = names.find(upper(token));
        std::optional<int> value =
            named != names.end() ? std::optional<int>(named->second) : decimal(token);
        if (value && wrapSeven && *value == 7)
            value = 0;
        return value;
    };
    if (text == "*")
        return CronField{};
    if (text.starts_with("*/")) {
        if (const auto n = decimal(text.substr(2)); n && *n > 0)
            return *n == 1 ? CronField{} : CronField{CronField::Kind::step, *n, {}};
    }
    std::set<int> values;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const auto end = comma == std::string_view::npos ? text.size() : comma;
        const std::string_view piece = text.substr(start, end - start);
        start = end + 1;
        if (!piece.empty()) {
            std::string_view range = piece;
            int step = 1;
            bool stepped = false;
            if (const auto slash = piece.find('/'); slash != std::string_view::npos) {
                const auto parsed = decimal(piece.substr(slash + 1));
                if (!parsed || *parsed < 1)
                    return std::nullopt;
                step = *parsed;
                stepped = true;
                range = piece.substr(0, slash);
            }
            int lowest = 0;
            int highest = 0;
            if (range == "*") {
                lowest = min;
                highest = max;
            } else if (const auto dash = range.find('-'); dash != std::string_view::npos) {
                const std::string_view upperText = range.substr(dash + 1);
                const auto from = number(range.substr(0, dash));
                auto to = number(upperText);
                if (!from || !to)
                    return std::nullopt;
                if (wrapSeven && upperText == "7")
                    to = 7;
                if (wrapSeven && decimal(range.substr(0, dash)).value_or(0) >= 8)
                    return std::nullopt;
                if (*to < *from)
                    return std::nullopt;
                lowest = *from;
                highest = *to;
            } else {
                const auto value = number(range);
                if (!value)
                    return std::nullopt;
                lowest = *value;
                highest = stepped ? max : *value;
            }
            for (int value = lowest; value <= highest; value += step)
                values.insert(wrapSeven && value == 7 ? 0 : value);
        }
        if (comma == std::string_view::npos)
            break;
    }
    if (values.empty())
        return std::nullopt;
    return CronField{CronField::Kind::values, 0, std::vector<int>(values.begin(), values.end())};
}

std::string list(const std::vector<std::string>& items, const icu::Locale& locale) {
    const LocaleTexts& texts = textsFor(locale);
    if (texts.lists) {
        std::vector<icu::UnicodeString> parts;
        for (const auto& item : items)
            parts.push_back(icu::UnicodeString::fromUTF8(item));
        icu::UnicodeString joined;
        UErrorCode status = U_ZERO_ERROR;
        texts.lists->format(parts.data(), static_cast<int32_t>(parts.size()), joined, status);
        if (U_SUCCESS(status))
            return utf8(joined);
    }
    std::string joined;
    for (const auto& item : items)
        joined += (joined.empty() ? "" : ", ") + item;
    return joined;
}

std::optional<std::string> describeCron(std::string_view expression, const icu::Locale& locale) {
    if (!CronExpression::parse(expression))
        return std::nullopt;
    const std::string trimmed = trimBlanks(expression);
    const std::vector<std::string> fields = splitFields(expandMacro(trimmed));
    if (fields.size() != 5)
        return fallback(trimmed);
    static const std::map<std::string, int> noNames;
    const auto m = parseField(fields[0], 0, 59, noNames, false);
    const auto h = parseField(fields[1], 0, 23, noNames, false);
    const auto d = parseField(fields[2], 1, 31, noNames, false);
    const auto mo = parseField(fields[3], 1, 12, monthNames(), false);
    const auto w = parseField(fields[4], 0, 6, dayNames(), true);
    if (!m || !h || !d || !mo || !w)
        return fallback(trimmed);

    const LocaleTexts& texts = textsFor(locale);
    const auto dayNamesList = [&](const std::vector<int>& days) {
        std::vector<std::string> names;
        for (const int day : days)
            names.push_back(texts.weekdays.at(static_cast<std::size_t>(day % 7)));
        return list(names, locale);
    };
    using Kind = CronField::Kind;

    // The time phrase, repeating or a list of clock times.
    std::string time;
    bool repeating = true;
    const std::size_t combinations = m->values.size() * h->values.size();
    if (m->kind == Kind::step && h->kind == Kind::any) {
        time = fmt::format("every {} minutes", m->step);
    } else if (m->kind == Kind::step && isContiguous(*h)) {
        time = fmt::format("every {} minutes from {} to {}", m->step, clockText(h->values.front(), 0, locale),
                           clockText(h->values.back(), 59, locale));
    } else if (m->kind == Kind::any && h->kind == Kind::any) {
        time = "every minute";
    } else if (m->kind == Kind::any && isContiguous(*h)) {
        time = fmt::format("every minute from {} to {}", clockText(h->values.front(), 0, locale),
                           clockText(h->values.back(), 59, locale));
    } else if (isSingle(*m) && h->kind == Kind::step) {
        time = fmt::format("every {} hours at minute {}", h->step, m->values.front());
    } else if (isSingle(*m) && m->values.front() == 0 && h->kind == Kind::any) {
        time = "every hour, on the hour";
    } else if (isSingle(*m) && h->kind == Kind::any) {
        time = fmt::format("every hour at minute {}", m->values.front());
    } else if (m->kind == Kind::values && h->kind == Kind::values && combinations <= 4) {
        std::vector<std::string> clocks;
        for (const int hour : h->values)
            for (const int minute : m->values)
                clocks.push_back(clockText(hour, minute, locale));
        time = "at " + list(clocks, locale);
        repeating = false;
    } else if (isSingle(*m) && isContiguous(*h)) {
        time = fmt::format("every hour from {} to {}", clockText(h->values.front(), m->values.front(), locale),
                           clockText(h->values.back(), m->values.front(), locale));
    } else {
        return fallback(trimmed);
    }

    // The day phrase.
    std::string day;
    bool everyDay = false;
    if (w->kind == Kind::step)
        return fallback(trimmed);
    if (d->kind == Kind::step) {
        if (w->kind != Kind::any)
            return fallback(trimmed);
        day = fmt::format("Every {} days of the month", d->step);
    } else if (d->kind == Kind::any) {
        if (w->kind == Kind::any || w->values.size() == 7) {
            day = "Every day";
            everyDay = true;
        } else if (w->values == std::vector<int>{1, 2, 3, 4, 5}) {
            day = "Every weekday";
        } else {
            day = fmt::format("Every {}", dayNamesList(w->values));
        }
    } else if (w->kind == Kind::values) {
        day = fmt::format("On day {} of the month or every {}", list(numberTexts(d->values), locale),
                          dayNamesList(w->values));
    } else if (d->values.size() == 1 && isSingle(*mo)) {
        const std::string yearly =
            fmt::format("Every year on {} {}",
                        texts.months.at(static_cast<std::size_t>(mo->values.front() - 1) % 12),
                        d->values.front());
        return fmt::format("{} {}", yearly, time);
    } else if (d->values.size() == 1) {
        day = fmt::format("On day {} of every month", d->values.front());
    } else {
        day = fmt::format("On days {} of every month", list(numberTexts(d->values), locale));
    }

    // The month clause.
    if (mo->kind == Kind::step) {
        day = fmt::format("{}, every {} months", day, mo->step);
    } else if (mo->kind == Kind::values) {
        std::vector<std::string> names;
        for (const int month : mo->values)
            names.push_back(texts.months.at(static_cast<std::size_t>(month - 1) % 12));
        day = fmt::format("{} in {}", day, list(names, locale));
    }

    if (everyDay && mo->kind == Kind::any && repeating)
        return capitalised(time);
    return repeating ? fmt::format("{}, {}", day, time) : fmt::format("{} {}", day, time);
}

std::string describeInterval(double seconds) {
    const long long e = std::isfinite(seconds) ? std::llround(seconds) : 0;
    if (e == 86400)
        return "Every day (24 hours after the previous run time)";
    if (e >= 172800 && e % 86400 == 0)
        return fmt::format("Every {} days", e / 86400);
    if (e == 3600)
        return "Every hour";
    if (e >= 7200 && e % 3600 == 0)
        return fmt::format("Every {} hours", e / 3600);
    if (e == 1)
        return "Every second";
    if (e < 60 || e % 60 != 0)
        return fmt::format("Every {} seconds", e);
    if (e == 60)
        return "Every minute";
    return fmt::format("Every {} minutes", e / 60);
}

std::string describe(const MissedRunPolicy& policy) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, MissedRunCases::Skip>)
                return "Skip missed runs";
            else if constexpr (std::is_same_v<T, MissedRunCases::RunOnce>)
                return "Run once for the latest missed time";
            else
                return fmt::format("Catch up, at most {} missed runs", value.max);
        },
        policy);
}

std::string describe(const ConcurrencyPolicy& policy) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, ConcurrencyCases::SkipIfRunning>)
                return "Skip if still running";
            else if constexpr (std::is_same_v<T, ConcurrencyCases::Queue>)
                return "Wait for the running one";
            else
                return fmt::format("Up to {} at the same time", value.max);
        },
        policy);
}

std::string describe(const TriggerSpec& trigger, const icu::Locale& locale) {
    return std::visit(
        [&](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, TriggerCases::Cron>) {
                const auto words = describeCron(value.expression, locale);
                if (!words)
                    return fmt::format("Invalid schedule “{}”", value.expression);
                return fmt::format("{} ({})", *words,
                                   value.timezone ? *value.timezone : "this computer's time zone");
            } else if constexpr (std::is_same_v<T, TriggerCases::Once>) {
                return fmt::format("Once, on {}", ui::Format::dateTime(value.at));
            } else if constexpr (std::is_same_v<T, TriggerCases::Interval>) {
                return describeInterval(value.seconds);
            } else if constexpr (std::is_same_v<T, TriggerCases::FileChange>) {
                const std::string shown = PathResolver::shared().display(value.path);
                std::string text = value.glob && !value.glob->empty()
                                       ? fmt::format("When files matching {} change in {}", *value.glob, shown)
                                       : fmt::format("When files change in {}", shown);
                return value.recursive ? text : fmt::format("{} (top level only)", text);
            } else if constexpr (std::is_same_v<T, TriggerCases::AppLaunch>) {
                if (trimBlanks(value.bundleID).empty())
                    return "When an app opens (no app chosen yet)";
                return fmt::format("When {} opens", appName(value.bundleID));
            } else if constexpr (std::is_same_v<T, TriggerCases::Login>) {
                return "When you log in";
            } else if constexpr (std::is_same_v<T, TriggerCases::PowerConnected>) {
                return "When the power adapter is connected";
            } else if constexpr (std::is_same_v<T, TriggerCases::NetworkAvailable>) {
                return "When the network becomes available";
            } else {
                return "Only when started by hand";
            }
        },
        trigger);
}

std::string symbol(const TriggerSpec& trigger) {
    static constexpr std::array<const char*, 9> symbols{
        "calendar.badge.clock", "1.circle", "timer", "folder.badge.gearshape", "person.crop.circle.badge.checkmark",
        "macwindow.badge.plus", "powerplug", "wifi", "hand.tap"};
    return symbols.at(trigger.index());
}

icu::Locale appLocale() {
    icu::Locale locale("en");
    UErrorCode status = U_ZERO_ERROR;
    locale.setKeywordValue("hours", ui::Format::prefersTwelveHourClock() ? "h12" : "h23", status);
    return locale;
}

std::string clockText(int hour, int minute, bool twelveHour) {
    if (!twelveHour)
        return fmt::format("{:02}:{:02}", hour, minute);
    return fmt::format("{}:{:02} {}", hour % 12 == 0 ? 12 : hour % 12, minute, hour < 12 ? "AM" : "PM");
}

bool hasTwelveHourClock(const icu::Locale& locale) {
    char value[8] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = locale.getKeywordValue("hours", value, sizeof value, status);
    return U_SUCCESS(status) && length > 0 && (std::string_view(value) == "h12" || std::string_view(value) == "h11");
}

bool isSafeApplicationID(std::string_view bundleID) {
    return !bundleID.empty() && bundleID.find("..") == std::string_view::npos &&
           std::ranges::all_of(bundleID, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
           });
}

std::string appName(std::string_view bundleID) {
    const std::string id(bundleID);
    if (!isSafeApplicationID(id))
        return id;
    for (const auto& folder : platform::applicationFolders()) {
        const std::filesystem::path file = std::filesystem::path(folder) / (id + ".desktop");
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error))
            continue;
        if (const auto entry = platform::readDesktopEntry(file.string(), id); entry && !entry->name.empty())
            return entry->name;
    }
    return id;
}

} // namespace tarq::features::scheduler::TriggerDescriber
