#pragma once

#include "persistence/StoreChange.h"

#include <ostream>

// Lets GoogleTest name store changes in failure messages.
namespace tarq::persistence {
inline void PrintTo(const StoreChange& value, std::ostream* out) {
    std::visit(
        [out](const auto& change) {
            using T = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<T, StoreChange::Run>)
                *out << "run(" << change.runID << ")";
            else if constexpr (std::is_same_v<T, StoreChange::Events>)
                *out << "events(" << change.runID << ")";
            else if constexpr (std::is_same_v<T, StoreChange::Workflow>)
                *out << "workflow(" << change.workflowID << ")";
            else if constexpr (std::is_same_v<T, StoreChange::Collection>)
                *out << "collection(" << change.name << ")";
            else
                *out << "grants";
        },
        value.change);
}
} // namespace tarq::persistence
