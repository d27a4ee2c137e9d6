#pragma once


#include "core/AgentTypes.h"
#include "core/RunRecord.h"
#include "core/RunStatus.h"
#include "core/ToolContracts.h"
#include "core/ToolManifest.h"
#include "core/ToolResult.h"

#include <functional>
#include <string>

namespace tarq::agent {

// Live callbacks of one agent run. Each is called synchronously on the thread
// that reaches the moment in question, and the run goes on when it returns.
// Read-only tool calls of one reply run concurrently and the executor reports
// progress from its own threads, so every callback must accept calls from
// several threads at once. The default of each does nothing; none may be
// left empty.
struct AgentObserver {
    std::function<void(const std::string&)> onTextDelta = [](const std::string&) {};
    std::function<void(const std::string&)> onReasoningDelta = [](const std::string&) {};
    std::function<void(const ToolCall&)> onToolStarted = [](const ToolCall&) {};
    std::function<void(const ToolCall&, const ToolResult&)> onToolFinished =
        [](const ToolCall&, const ToolResult&) {};
    // The call id and the progress, as the executor hands them over.
    std::function<void(const std::string&, const ToolProgress&)> onToolProgress =
        [](const std::string&, const ToolProgress&) {};
    std::function<void(const AgentPlan&)> onPlan = [](const AgentPlan&) {};
    std::function<void(RunStatus)> onStatus = [](RunStatus) {};
    std::function<void(const RunUsage&)> onUsage = [](const RunUsage&) {};
};

} // namespace tarq::agent
