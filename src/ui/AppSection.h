#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarq::ui {

// The eleven sections the main window's detail column can show, in sidebar order.
enum class AppSection {
    dashboard,
    chat, // "Agent": the conversation with an agent
    workflows,
    code,
    runs,
    scheduler,
    agents, // "Agents": the agent profiles
    skills,
    learn,
    permissions,
    settings,
};

inline constexpr std::array<AppSection, 11> kAllSections{
    AppSection::dashboard, AppSection::chat,   AppSection::workflows, AppSection::code,
    AppSection::runs,      AppSection::scheduler, AppSection::agents, AppSection::skills,
    AppSection::learn,     AppSection::permissions, AppSection::settings};

// The stored identifier, which is also the section's id: its case name.
std::string_view rawValue(AppSection section) noexcept;
QString title(AppSection section);
std::string_view symbol(AppSection section) noexcept;
// The section of exactly that identifier (case-sensitive, untrimmed).
std::optional<AppSection> appSection(std::string_view raw) noexcept;

// A place to go to.
struct NavigationTarget {
    struct Run { // that run in the Runs section
        std::string runID;
        bool operator==(const Run&) const = default;
    };
    struct Workflow { // that workflow in Workflow Studio
        std::string workflowID;
        bool operator==(const Workflow&) const = default;
    };
    struct WorkflowCode { // that workflow in Code Studio
        std::string workflowID;
        bool operator==(const WorkflowCode&) const = default;
    };
    struct Section { // the section, selection unchanged
        AppSection section;
        bool operator==(const Section&) const = default;
    };
    std::variant<Run, Workflow, WorkflowCode, Section> value;

    bool operator==(const NavigationTarget&) const = default;
    std::size_t hash() const noexcept;
};

} // namespace tarq::ui

template <> struct std::hash<tarq::ui::NavigationTarget> {
    std::size_t operator()(const tarq::ui::NavigationTarget& target) const noexcept {
        return target.hash();
    }
};
