#include "ui/AppSection.h"

#include <utility>

namespace tarq::ui {

std::string_view rawValue(AppSection section) noexcept {
    switch (section) {
    case AppSection::dashboard: return "dashboard";
    case AppSection::chat: return "chat";
    case AppSection::workflows: return "workflows";
    case AppSection::code: return "code";
    case AppSection::runs: return "runs";
    case AppSection::scheduler: return "scheduler";
    case AppSection::agents: return "agents";
    case AppSection::skills: return "skills";
    case AppSection::learn: return "learn";
    case AppSection::permissions: return "permissions";
    case AppSection::settings: return "settings";
    }
    std::unreachable();
}

QString title(AppSection section) {
    switch (section) {
    case AppSection::dashboard: return "Dashboard";
    case AppSection::chat: return "Agent";
    case AppSection::workflows: return "Workflow Studio";
    case AppSection::code: return "Code Studio";
    case AppSection::runs: return "Runs";
    case AppSection::scheduler: return "Scheduler";
    case AppSection::agents: return "Agents";
    case AppSection::skills: return "Skills";
    case AppSection::learn: return "Watch & Learn";
    case AppSection::permissions: return "Permissions";
    case AppSection::settings: return "Settings";
    }
    std::unreachable();
}

std::string_view symbol(AppSection section) noexcept {
    switch (section) {
    case AppSection::dashboard: return "square.grid.2x2";
    case AppSection::chat: return "bubble.left.and.text.bubble.right";
    case AppSection::workflows: return "point.3.connected.trianglepath.dotted";
    case AppSection::code: return "chevron.left.forwardslash.chevron.right";
    case AppSection::runs: return "list.bullet.rectangle";
    case AppSection::scheduler: return "calendar.badge.clock";
    case AppSection::agents: return "person.2.badge.gearshape";
    case AppSection::skills: return "puzzlepiece.extension";
    case AppSection::learn: return "record.circle";
    case AppSection::permissions: return "lock.shield";
    case AppSection::settings: return "gearshape";
    }
    std::unreachable();
}

std::optional<AppSection> appSection(std::string_view raw) noexcept {
    for (AppSection section : kAllSections) {
        if (rawValue(section) == raw)
            return section;
    }
    return std::nullopt;
}

std::size_t NavigationTarget::hash() const noexcept {
    // The case number first, then the value's text.
    const std::size_t index = value.index();
    const std::string_view text = std::visit(
        [](const auto& target) -> std::string_view {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, Run>)
                return target.runID;
            else if constexpr (std::is_same_v<T, Section>)
                return rawValue(target.section);
            else
                return target.workflowID;
        },
        value);
    return std::hash<std::size_t>{}(index) * 31 + std::hash<std::string_view>{}(text);
}

} // namespace tarq::ui
