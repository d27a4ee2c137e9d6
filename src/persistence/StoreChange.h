#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarq::persistence {

// The notice a successful store write publishes: what changed, never how.
// Receivers re-read what they show. Equal and hashed over case and payload.
struct StoreChange {
    // A run row or its receipt was written or deleted.
    struct Run {
        std::string runID;
        bool operator==(const Run&) const = default;
    };
    // An event was appended to the run's timeline.
    struct Events {
        std::string runID;
        bool operator==(const Events&) const = default;
    };
    // A workflow or its versions changed.
    struct Workflow {
        std::string workflowID;
        bool operator==(const Workflow&) const = default;
    };
    // A document of the collection was written or removed.
    struct Collection {
        std::string name;
        bool operator==(const Collection&) const = default;
    };
    // The permission grants changed.
    struct Grants {
        bool operator==(const Grants&) const = default;
    };

    using Case = std::variant<Run, Events, Workflow, Collection, Grants>;
    Case change;

    static StoreChange run(std::string runID) { return {Run{std::move(runID)}}; }
    static StoreChange events(std::string runID) { return {Events{std::move(runID)}}; }
    static StoreChange workflow(std::string workflowID) {
        return {Workflow{std::move(workflowID)}};
    }
    static StoreChange collection(std::string name) { return {Collection{std::move(name)}}; }
    static StoreChange grants() { return {Grants{}}; }

    bool operator==(const StoreChange&) const = default;
};

} // namespace tarq::persistence

template <> struct std::hash<tarq::persistence::StoreChange> {
    std::size_t operator()(const tarq::persistence::StoreChange& value) const noexcept {
        using namespace tarq::persistence;
        auto payload = std::visit(
            [](const auto& change) -> std::string {
                using T = std::decay_t<decltype(change)>;
                if constexpr (std::is_same_v<T, StoreChange::Run> ||
                              std::is_same_v<T, StoreChange::Events>)
                    return change.runID;
                else if constexpr (std::is_same_v<T, StoreChange::Workflow>)
                    return change.workflowID;
                else if constexpr (std::is_same_v<T, StoreChange::Collection>)
                    return change.name;
                else
                    return {};
            },
            value.change);
        return std::hash<std::string>{}(payload)*31 + value.change.index();
    }
};
