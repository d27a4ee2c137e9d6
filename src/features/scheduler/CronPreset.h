#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace tarq::features::scheduler {

// The schedule editor's everyday shapes of a cron expression. Values are not
// range-checked here: the draft validates what the user enters.
struct CronPreset {
    struct EveryMinutes {
        int minutes = 1;
        bool operator==(const EveryMinutes&) const = default;
    };
    struct Hourly {
        int minute = 0;
        bool operator==(const Hourly&) const = default;
    };
    struct Daily {
        int hour = 0;
        int minute = 0;
        bool operator==(const Daily&) const = default;
    };
    struct Weekdays {
        int hour = 0;
        int minute = 0;
        bool operator==(const Weekdays&) const = default;
    };
    struct Weekly {
        std::set<int> days; // 0 Sunday … 6 Saturday
        int hour = 0;
        int minute = 0;
        bool operator==(const Weekly&) const = default;
    };
    struct Monthly {
        int day = 1;
        int hour = 0;
        int minute = 0;
        bool operator==(const Monthly&) const = default;
    };
    using Value = std::variant<EveryMinutes, Hourly, Daily, Weekdays, Weekly, Monthly>;

    Value value;

    // The five-field text, fields joined by single spaces.
    std::string expression() const;
    // The preset the text is the expression of (macros expanded, blanks around
    // and between fields ignored); absent when no preset stands for it.
    static std::optional<CronPreset> match(std::string_view text);

    bool operator==(const CronPreset&) const = default;
};

} // namespace tarq::features::scheduler
