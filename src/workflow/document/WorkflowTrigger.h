#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarq::workflow {

// The ways a workflow is started. Texts are kept as written: the validator
// checks their syntax and the scheduler interprets them.

struct ManualTrigger {
    friend bool operator==(const ManualTrigger&, const ManualTrigger&) = default;
};

struct ScheduleTrigger {
    std::string cron; // five fields
    std::optional<std::string> timezone; // IANA name

    friend bool operator==(const ScheduleTrigger&, const ScheduleTrigger&) = default;
};

struct OnceTrigger {
    std::string at; // ISO 8601 date and time
    friend bool operator==(const OnceTrigger&, const OnceTrigger&) = default;
};

struct IntervalTrigger {
    double seconds = 0; // the period
    friend bool operator==(const IntervalTrigger&, const IntervalTrigger&) = default;
};

struct FileChangeTrigger {
    std::string path; // watched path
    std::optional<std::string> glob; // file-name pattern
    std::optional<double> debounceSeconds; // quiet period before the run starts

    friend bool operator==(const FileChangeTrigger&, const FileChangeTrigger&) = default;
};

struct LoginTrigger {
    friend bool operator==(const LoginTrigger&, const LoginTrigger&) = default;
};

struct AppLaunchTrigger {
    std::string bundleID;
    friend bool operator==(const AppLaunchTrigger&, const AppLaunchTrigger&) = default;
};

// Cases in declaration order; equal only for the same case with equal payloads.
struct WorkflowTrigger
    : std::variant<ManualTrigger, ScheduleTrigger, OnceTrigger, IntervalTrigger,
                   FileChangeTrigger, LoginTrigger, AppLaunchTrigger> {
    using variant::variant;

    // The type names in case order; a document's trigger `type` is one of them.
    static constexpr std::array<std::string_view, 7> typeNames = {
        "manual", "schedule", "once", "interval", "fileChange", "login", "appLaunch"};

    std::string_view typeName() const noexcept { return typeNames[index()]; }

    friend bool operator==(const WorkflowTrigger&, const WorkflowTrigger&) = default;
};

} // namespace tarq::workflow
