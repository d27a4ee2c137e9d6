#pragma once

#include "core/Coding.h"

#include <cstdint>

namespace tarq {

// The seven limits an agent run works under. A plain value that checks
// nothing: zero or negative limits are kept as given. The agent runtime ends
// a run at its wall-clock limit as timed out and at any other as over budget.
struct Budget {
    std::int64_t maxTurns = 0;
    double maxWallSeconds = 0.0;     // since the run started
    std::int64_t maxTotalTokens = 0; // all four token classes
    double maxCostUSD = 0.0;
    std::int64_t maxToolCalls = 0;
    double maxSubprocessSeconds = 0.0; // the time limit of each tool call
    std::int64_t maxConcurrentTasks = 0;

    // Where nobody chose limits: run-manager runs and workflow drafting.
    static constexpr Budget quick() { return {12, 300.0, 150'000, 0.5, 30, 300.0, 4}; }
    // The settings' default, built-in and new profiles, workflow agent steps.
    static constexpr Budget standard() { return {30, 900.0, 400'000, 1.0, 80, 300.0, 4}; }

    bool operator==(const Budget&) const = default;
};
TARQ_CODABLE(Budget, maxTurns, maxWallSeconds, maxTotalTokens, maxCostUSD, maxToolCalls,
             maxSubprocessSeconds, maxConcurrentTasks);

} // namespace tarq
