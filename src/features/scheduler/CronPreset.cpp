#include "features/scheduler/CronPreset.h"

#include "features/scheduler/TriggerDescriber.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace tarq::features::scheduler {

namespace {

std::optional<int> signedWhole(std::string_view text) {
    return TriggerDescriber::decimal(text, true);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::string CronPreset::expression() const {
    return std::visit(
        [](const auto& preset) -> std::string {
            using T = std::decay_t<decltype(preset)>;
            if constexpr (std::is_same_v<T, EveryMinutes>) {
                return preset.minutes < 2 ? "* * * * *" : fmt::format("*/{} * * * *", preset.minutes);
            } else if constexpr (std::is_same_v<T, Hourly>) {
                return fmt::format("{} * * * *", preset.minute);
            } else if constexpr (std::is_same_v<T, Daily>) {
                return fmt::format("{} {} * * *", preset.minute, preset.hour);
            } else if constexpr (std::is_same_v<T, Weekdays>) {
                return fmt::format("{} {} * * 1-5", preset.minute, preset.hour);
            } else if constexpr (std::is_same_v<T, Weekly>) {
                std::string days;
                for (const int day : preset.days)
                    days += (days.empty() ? "" : ",") + std::to_string(day);
                return fmt::format("{} {} * * {}", preset.minute, preset.hour, days.empty() ? "*" : days);
            } else {
                return fmt::format("{} {} {} * *", preset.minute, preset.hour, preset.day);
            }
        },
        value);
}

std::optional<CronPreset> CronPreset::match(std::string_view text) {
    const auto fields = TriggerDescriber::splitFields(TriggerDescriber::expandMacro(text));
    if (fields.size() != 5 || fields[3] != "*")
        return std::nullopt;
    const std::string& minuteField = fields[0];
    const std::string& hourField = fields[1];
    const std::string& dayField = fields[2];
    const std::string& weekdayField = fields[4];
    if (hourField == "*" && dayField == "*" && weekdayField == "*") {
        if (minuteField == "*")
            return CronPreset{EveryMinutes{1}};
        if (minuteField.starts_with("*/")) {
            const std::string_view rest = std::string_view(minuteField).substr(2);
            if (const auto n = signedWhole(rest); n && *n > 0 && std::isdigit(static_cast<unsigned char>(rest.front())))
                return CronPreset{EveryMinutes{*n}};
            return std::nullopt;
        }
        if (const auto minute = signedWhole(minuteField))
            return CronPreset{Hourly{*minute}};
        return std::nullopt;
    }
    const auto minute = signedWhole(minuteField);
    const auto hour = signedWhole(hourField);
    if (!minute || !hour)
        return std::nullopt;
    if (dayField == "*") {
        if (weekdayField == "*")
            return CronPreset{Daily{*hour, *minute}};
        if (weekdayField == "1-5" || equalsIgnoringCase(weekdayField, "MON-FRI"))
            return CronPreset{Weekdays{*hour, *minute}};
        const auto days = TriggerDescriber::parseField(weekdayField, 0, 6, TriggerDescriber::dayNames(), true);
        if (!days || days->kind != CronField::Kind::values)
            return std::nullopt;
        return CronPreset{Weekly{std::set<int>(days->values.begin(), days->values.end()), *hour, *minute}};
    }
    if (weekdayField != "*")
        return std::nullopt;
    if (const auto day = signedWhole(dayField))
        return CronPreset{Monthly{*day, *hour, *minute}};
    return std::nullopt;
}

} // namespace tarq::features::scheduler
