#include "features/runs/RunFilter.h"

#include <utility>

namespace tarq::features::runs {

namespace TriggerGroups {

std::string_view id(TriggerGroup group) {
    switch (group) {
    case TriggerGroup::manual: return "manual";
    case TriggerGroup::schedule: return "schedule";
    case TriggerGroup::fileChange: return "fileChange";
    case TriggerGroup::systemEvent: return "systemEvent";
    case TriggerGroup::agent: return "agent";
    case TriggerGroup::debug: return "debug";
    }
    std::unreachable();
}

QString title(TriggerGroup group) {
    switch (group) {
    case TriggerGroup::manual: return QStringLiteral("Started by hand");
    case TriggerGroup::schedule: return QStringLiteral("Schedule");
    case TriggerGroup::fileChange: return QStringLiteral("File change");
    case TriggerGroup::systemEvent: return QStringLiteral("System event");
    case TriggerGroup::agent: return QStringLiteral("Another agent");
    case TriggerGroup::debug: return QStringLiteral("Debugger");
    }
    std::unreachable();
}

std::optional<TriggerGroup> of(std::string_view trigger) {
    static constexpr std::pair<std::string_view, TriggerGroup> table[] = {
        {"manual", TriggerGroup::manual},
        {"schedule", TriggerGroup::schedule},
        {"cron", TriggerGroup::schedule},
        {"once", TriggerGroup::schedule},
        {"interval", TriggerGroup::schedule},
        {"file", TriggerGroup::fileChange},
        {"fileChange", TriggerGroup::fileChange},
        {"login", TriggerGroup::systemEvent},
        {"appLaunch", TriggerGroup::systemEvent},
        {"powerConnected", TriggerGroup::systemEvent},
        {"networkAvailable", TriggerGroup::systemEvent},
        {"agent", TriggerGroup::agent},
        {"debug", TriggerGroup::debug},
    };
    for (const auto& [name, group] : table)
        if (name == trigger)
            return group;
    return std::nullopt;
}

QString title(std::string_view rawTrigger) {
    if (auto group = of(rawTrigger))
        return title(*group);
    return QString::fromUtf8(rawTrigger.data(), static_cast<qsizetype>(rawTrigger.size()));
}

} // namespace TriggerGroups

namespace RunKind {

QString title(std::string_view kind) {
    if (kind == "agent")
        return QStringLiteral("Agent");
    if (kind == "workflow")
        return QStringLiteral("Workflow");
    if (kind == "script")
        return QStringLiteral("Script");
    return QString::fromUtf8(kind.data(), static_cast<qsizetype>(kind.size()));
}

std::string symbol(std::string_view kind) {
    if (kind == "agent")
        return "sparkles";
    if (kind == "workflow")
        return "point.3.connected.trianglepath.dotted";
    if (kind == "script")
        return "chevron.left.forwardslash.chevron.right";
    return "circle";
}

} // namespace RunKind

QString title(ExecutionMode mode) {
    switch (mode) {
    case ExecutionMode::quick: return QStringLiteral("Quick action");
    case ExecutionMode::guided: return QStringLiteral("Guided");
    case ExecutionMode::autonomous: return QStringLiteral("Autonomous");
    case ExecutionMode::scheduled: return QStringLiteral("Scheduled");
    case ExecutionMode::review: return QStringLiteral("Review (read-only)");
    }
    std::unreachable();
}

std::optional<RunStatus> RunFilter::storeStatus() const {
    if (statuses.size() == 1)
        return *statuses.begin();
    return std::nullopt;
}

bool RunFilter::isActive() const { return activeCount() > 0; }

int RunFilter::activeCount() const {
    return static_cast<int>(statuses.size() + kinds.size() + triggers.size()) + (from ? 1 : 0) +
           (to ? 1 : 0);
}

bool RunFilter::matches(const RunRecord& run) const {
    if (!statuses.empty() && !statuses.contains(run.status))
        return false;
    if (!kinds.empty() && !kinds.contains(run.kind))
        return false;
    if (!triggers.empty()) {
        auto group = TriggerGroups::of(run.trigger);
        if (!group || !triggers.contains(*group))
            return false;
    }
    const Date date = run.startedAt.value_or(run.queuedAt);
    if (from && date < *from)
        return false;
    if (to && date > *to)
        return false;
    return true;
}

} // namespace tarq::features::runs
