#pragma once

// The scheduler's records: schedules with their trigger and policies, queue
// items, and the launcher's answer. Plain values compared by all their fields;
// all but RunLaunchResult are stored (schedules in "schedules", queue items in
// "schedule-queue", each under its id).

#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarq::scheduler {

// When a schedule fires. Stored as an object with one key, the case name.
struct TriggerCases {
    struct Cron {
        static constexpr std::string_view caseName = "cron";
        std::string expression;
        std::optional<std::string> timezone;
        bool operator==(const Cron&) const = default;
    };
    struct Once {
        static constexpr std::string_view caseName = "once";
        Date at;
        bool operator==(const Once&) const = default;
    };
    struct Interval {
        static constexpr std::string_view caseName = "interval";
        double seconds = 0;
        bool operator==(const Interval&) const = default;
    };
    struct FileChange {
        static constexpr std::string_view caseName = "fileChange";
        std::string path;
        bool recursive = false;
        std::optional<std::string> glob;
        double debounceSeconds = 0;
        bool operator==(const FileChange&) const = default;
    };
    struct Login {
        static constexpr std::string_view caseName = "login";
        bool operator==(const Login&) const = default;
    };
    struct AppLaunch {
        static constexpr std::string_view caseName = "appLaunch";
        std::string bundleID;
        bool operator==(const AppLaunch&) const = default;
    };
    struct PowerConnected {
        static constexpr std::string_view caseName = "powerConnected";
        bool operator==(const PowerConnected&) const = default;
    };
    struct NetworkAvailable {
        static constexpr std::string_view caseName = "networkAvailable";
        bool operator==(const NetworkAvailable&) const = default;
    };
    struct Manual {
        static constexpr std::string_view caseName = "manual";
        bool operator==(const Manual&) const = default;
    };
};
TARQ_CODABLE(TriggerCases::Cron, expression, timezone);
TARQ_CODABLE(TriggerCases::Once, at);
TARQ_CODABLE(TriggerCases::Interval, seconds);
TARQ_CODABLE(TriggerCases::FileChange, path, recursive, glob, debounceSeconds);
TARQ_CODABLE(TriggerCases::AppLaunch, bundleID);

using TriggerSpec =
    std::variant<TriggerCases::Cron, TriggerCases::Once, TriggerCases::Interval,
                 TriggerCases::FileChange, TriggerCases::Login, TriggerCases::AppLaunch,
                 TriggerCases::PowerConnected, TriggerCases::NetworkAvailable, TriggerCases::Manual>;

// The case name ("cron" … "manual").
std::string_view triggerKind(const TriggerSpec& trigger);
// cron, once and interval: the engine computes their firings. The event
// triggers and manual fire from outside.
bool isTimeBased(const TriggerSpec& trigger);
// Validation sentences of the trigger; empty when it is valid.
std::vector<std::string> triggerProblems(const TriggerSpec& trigger);

// The first firing strictly later than `after`. `anchor` (the schedule's
// createdAt) counts interval firings: anchor + k × seconds, k ≥ 1. Nothing for
// event triggers, manual, an invalid interval, an unparsable expression, an
// unknown zone, a past once, or no cron match within the search horizon. A
// cron trigger without a zone follows the system zone at each call.
std::optional<Date> nextFireDate(const TriggerSpec& trigger, Date after, Date anchor);
// The last firing t with after < t <= atOrBefore; nothing when the window is
// empty. Cron searches by halving the window over whole seconds.
std::optional<Date> latestFireDate(const TriggerSpec& trigger, Date after, Date atOrBefore,
                                   Date anchor);

// What happens to firings missed while the scheduler was not running.
struct MissedRunCases {
    struct Skip {
        static constexpr std::string_view caseName = "skip";
        bool operator==(const Skip&) const = default;
    };
    struct RunOnce {
        static constexpr std::string_view caseName = "runOnce";
        bool operator==(const RunOnce&) const = default;
    };
    struct RunAll {
        static constexpr std::string_view caseName = "runAll";
        std::int64_t max = 1;
        bool operator==(const RunAll&) const = default;
    };
};
TARQ_CODABLE(MissedRunCases::RunAll, max);
using MissedRunPolicy =
    std::variant<MissedRunCases::Skip, MissedRunCases::RunOnce, MissedRunCases::RunAll>;

// What happens when a firing is due while a run of the schedule is going.
struct ConcurrencyCases {
    struct SkipIfRunning {
        static constexpr std::string_view caseName = "skipIfRunning";
        bool operator==(const SkipIfRunning&) const = default;
    };
    struct Queue {
        static constexpr std::string_view caseName = "queue";
        bool operator==(const Queue&) const = default;
    };
    struct Parallel {
        static constexpr std::string_view caseName = "parallel";
        std::int64_t max = 2;
        bool operator==(const Parallel&) const = default;
    };
};
TARQ_CODABLE(ConcurrencyCases::Parallel, max);
using ConcurrencyPolicy =
    std::variant<ConcurrencyCases::SkipIfRunning, ConcurrencyCases::Queue, ConcurrencyCases::Parallel>;

// Runs of one schedule allowed at once: parallel's max when at least 2, else 1.
std::int64_t capacity(const ConcurrencyPolicy& policy);

// One workflow, one trigger and the rules for missed firings, overlap and
// retries, with the engine's bookkeeping of firings. Document id: `id`.
struct Schedule {
    std::string id;
    std::string workflowID;
    std::string name;
    TriggerSpec trigger;
    bool enabled = true;
    bool paused = false;
    MissedRunPolicy missedRunPolicy;
    ConcurrencyPolicy concurrency;
    std::int64_t maxRetries = 0;
    double retryBackoffSeconds = 0;
    // The parameter values its runs are given, by name; a parameter without
    // one runs with the workflow's default. Absent (older records) is none.
    std::optional<JSONValue::Object> parameters;
    std::optional<Date> lastFiredAt;
    std::optional<Date> nextFireAt;
    Date createdAt;
    std::optional<Date> lastEvaluatedAt;

    // Validation sentences: the trigger's, then the schedule's own.
    std::vector<std::string> problems() const;

    bool operator==(const Schedule&) const = default;
};
TARQ_CODABLE(Schedule, id, workflowID, name, trigger, enabled, paused, missedRunPolicy,
             concurrency, maxRetries, retryBackoffSeconds, parameters, lastFiredAt, nextFireAt,
             createdAt, lastEvaluatedAt);

// One firing to run, or one that was noted and not run. Document id: `id`.
struct QueueItem {
    enum class Status { pending, running, succeeded, failed, skipped, canceled, waitingApproval };

    std::string id;
    std::string scheduleID;
    std::string workflowID;
    Date dueAt;
    Date enqueuedAt;
    std::int64_t attempt = 1;
    Status status = Status::pending;
    std::string dedupKey; // one firing makes at most one item
    std::string reason;
    std::optional<std::string> runID;
    std::optional<std::string> lastError;
    // The engine owner ("app-<pid>", "agent-<pid>") whose claim made it
    // running; recovery fails a running item only when that process is gone.
    std::optional<std::string> claimedBy;

    // scheduleID + "@" + the instant in milliseconds since 1970, rounded half
    // away from zero.
    static std::string dedupKeyFor(std::string_view scheduleID, Date instant);

    bool operator==(const QueueItem&) const = default;
};
TARQ_ENUM(QueueItem::Status, pending, running, succeeded, failed, skipped, canceled, waitingApproval);
TARQ_CODABLE(QueueItem, id, scheduleID, workflowID, dueAt, enqueuedAt, attempt, status, dedupKey,
             reason, runID, lastError, claimedBy);

// Succeeded, failed, skipped and canceled.
bool isTerminal(QueueItem::Status status);

// A new item of the schedule (its id a fresh upper-case UUID, attempt 1).
QueueItem newQueueItem(const Schedule& schedule, Date dueAt, Date enqueuedAt,
                       std::string dedupKey, std::string reason,
                       QueueItem::Status status = QueueItem::Status::pending);

// The launcher's answer for one claimed item; never stored.
struct RunLaunchCases {
    struct Succeeded {
        std::optional<std::string> runID;
        bool operator==(const Succeeded&) const = default;
    };
    struct Failed {
        std::optional<std::string> runID;
        std::string error;
        bool retryable = false;
        bool operator==(const Failed&) const = default;
    };
    struct WaitingApproval {
        std::optional<std::string> runID;
        bool operator==(const WaitingApproval&) const = default;
    };
    struct Canceled {
        std::optional<std::string> runID;
        bool operator==(const Canceled&) const = default;
    };
};
using RunLaunchResult = std::variant<RunLaunchCases::Succeeded, RunLaunchCases::Failed,
                                     RunLaunchCases::WaitingApproval, RunLaunchCases::Canceled>;

// The run id the result carries, if any.
const std::optional<std::string>& launchRunID(const RunLaunchResult& result);

} // namespace tarq::scheduler
