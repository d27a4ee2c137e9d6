#pragma once

#include "features/scheduler/CronPreset.h"
#include "features/scheduler/TriggerDescriber.h"

#include "core/Date.h"

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::features::scheduler {

// Why a cron draft has no preview: the sentence shown in its place.
struct CronPreviewError {
    std::string description;
    bool operator==(const CronPreviewError&) const = default;
};

// The schedule editor's form state: one field per control of every trigger
// kind, so switching kinds loses nothing typed. Validated in plain sentences,
// previewed as its next cron firings and turned into a Schedule to store.
// Every zone is read through core's TimeZone, as the scheduler reads it; an
// empty zone is this computer's. A plain value; pure apart from the clock
// and the file system read when canonicalising a watched folder.
struct ScheduleDraft {
    enum class Kind { cron, once, interval, fileChange, login, appLaunch, powerConnected, networkAvailable };
    enum class BuilderShape { minutes, hourly, daily, weekdays, weekly, monthly };
    enum class IntervalUnit { seconds, minutes, hours, days };
    enum class Missed { skip, runOnce, runAll };
    enum class Concurrency { skipIfRunning, queue, parallel };

    std::string workflowID;
    std::string name;
    Kind kind = Kind::cron;
    bool useRawCron = false;
    std::string rawCron = "0 9 * * 1";
    BuilderShape shape = BuilderShape::weekly;
    int everyMinutes = 15;
    int hour = 9;
    int minute = 0;
    std::set<int> weekdays{1};
    int dayOfMonth = 1;
    std::string timezone;
    Date onceAt;
    double intervalValue = 30;
    IntervalUnit intervalUnit = IntervalUnit::minutes;
    std::string path;
    std::string glob;
    bool recursive = true;
    double debounce = 2;
    std::string bundleID;
    Missed missed = Missed::skip;
    int missedMax = 3;
    Concurrency concurrency = Concurrency::skipIfRunning;
    int parallelMax = 2;
    int maxRetries = 0;
    double backoff = 30;
    bool enabled = false;
    // The parameter fields as typed (or as the stored values read), by name;
    // a parameter without one shows the workflow's default (the run form's
    // ParameterTexts).
    std::map<std::string, std::string, std::less<>> parameterTexts;

    // A new draft; `onceAt` an hour after `now`.
    explicit ScheduleDraft(Date now);
    ScheduleDraft() : ScheduleDraft(Date::now()) {}
    // The draft that shows a stored schedule: a preset's shape when one stands
    // for its cron text, else the text typed by hand; a manual trigger opens
    // as a new draft's cron builder.
    static ScheduleDraft of(const Schedule& schedule, Date now = Date::now());

    CronPreset preset() const;
    // Builder mode with the preset's shape and values; other fields kept.
    void apply(const CronPreset& preset);
    std::string cronExpression() const;
    TriggerSpec trigger() const;

    // The first sentence is what the editor's footer shows; empty: savable.
    std::vector<std::string> problems(Date now) const;
    // Why the interval amount cannot be saved, in the words of the unit
    // shown; none when it can.
    std::optional<std::string> intervalProblem() const;
    // The next `count` firings after `now` in the draft's zone, or why none.
    std::expected<std::vector<Date>, CronPreviewError> cronPreview(Date now, int count) const;
    // The schedule to store: a new one (fresh upper-case UUID, created now)
    // or a copy of `existing` with the draft's fields, its parameter values
    // kept (turning texts into values needs the workflow's parameters, which
    // the editor's model reads). A watched folder is canonicalised against
    // the home folder ("~" and relative paths, links resolved); a path the
    // resolver refuses is kept as typed.
    Schedule makeSchedule(const std::optional<Schedule>& existing, Date now = Date::now()) const;

    // The longest interval a draft saves: longer ones are typing slips, and a
    // yearly task reads better as a cron or a date.
    static constexpr double kMaxIntervalSeconds = 365.0 * 86400;
    // The longest wait after a file change: longer reads as a schedule that never starts.
    static constexpr double kMaxDebounceSeconds = 3600;

    static double unitSeconds(IntervalUnit unit);
    static std::string_view title(Kind kind);
    static std::string_view title(BuilderShape shape);
    static std::string_view title(IntervalUnit unit);
    static std::string_view title(Missed missed);
    static std::string_view title(Concurrency concurrency);

    bool operator==(const ScheduleDraft&) const = default;
};

} // namespace tarq::features::scheduler
