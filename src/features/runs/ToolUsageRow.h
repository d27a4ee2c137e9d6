#pragma once

#include "core/AgentOutcome.h"
#include "core/RunEvent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarq::features::runs {

// One tool's share of a run: how often it was called, how many of those calls
// failed (any status but succeeded and simulated) and their summed duration.
// Plain values and functions, any thread.
struct ToolUsageRow {
    std::string toolID; // also the row's id
    std::int64_t calls = 0;
    std::int64_t failed = 0;
    std::int64_t totalMs = 0;

    const std::string& id() const noexcept { return toolID; }

    // The tool calls a run's toolFinished events describe, in event order
    // (named callsFrom: `calls` is the count field).
    // Malformed data never fails: each field falls back on its own (tool "?",
    // status failed, the event's text, 0 ms, no tier).
    static std::vector<ToolCallRecord> callsFrom(const std::vector<RunEvent>& events);
    // One row per tool id: by total time descending, then calls descending,
    // then tool id ascending.
    static std::vector<ToolUsageRow> aggregate(const std::vector<ToolCallRecord>& calls);

    bool operator==(const ToolUsageRow&) const = default;
};

} // namespace tarq::features::runs
