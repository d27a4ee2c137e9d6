#pragma once

#include "services/Subscription.h"

#include "core/AgentTypes.h"
#include "core/RunRecord.h"
#include "core/RunStatus.h"
#include "core/ToolContracts.h"
#include "core/ToolResult.h"

#include <map>
#include <mutex>
#include <string>
#include <variant>

namespace tarq::services {

// One live update of a run; in memory only, never stored.
struct LiveUpdateCases {
    struct Text { std::string delta; bool operator==(const Text&) const = default; };
    struct Reasoning { std::string delta; bool operator==(const Reasoning&) const = default; };
    struct ToolStarted { ToolCall call; bool operator==(const ToolStarted&) const = default; };
    struct ToolProgressed {
        std::string callID;
        ToolProgress progress;
        bool operator==(const ToolProgressed&) const = default;
    };
    struct ToolFinished {
        ToolCall call;
        ToolResult result;
        bool operator==(const ToolFinished&) const = default;
    };
    struct Plan { AgentPlan plan; bool operator==(const Plan&) const = default; };
    struct Status { RunStatus status; bool operator==(const Status&) const = default; };
    struct Usage { RunUsage usage; bool operator==(const Usage&) const = default; };
    struct StepStatus {
        std::string stepID;
        std::string status;
        bool operator==(const StepStatus&) const = default;
    };
    // The run's final status; the stream ends after it.
    struct Finished { RunStatus status; bool operator==(const Finished&) const = default; };
};
using LiveUpdate = std::variant<LiveUpdateCases::Text, LiveUpdateCases::Reasoning,
                                LiveUpdateCases::ToolStarted, LiveUpdateCases::ToolProgressed,
                                LiveUpdateCases::ToolFinished, LiveUpdateCases::Plan,
                                LiveUpdateCases::Status, LiveUpdateCases::Usage,
                                LiveUpdateCases::StepStatus, LiveUpdateCases::Finished>;

// Fans a run's live updates out to the screens following it. Keeps no
// history: a subscriber receives what is published after it subscribed, and
// a subscriber that falls behind keeps only the newest kKeep updates. Any
// thread may call any operation; the one lock guards only the map, and no
// update is sent while it is held.
class LiveHub {
public:
    static constexpr std::size_t kKeep = 2000;

    // The run's future updates; the stream ends at finish(runID). A
    // subscription made after the finish stays open and receives nothing
    // until the run id is published to again.
    Subscription<LiveUpdate> subscribe(const std::string& runID);
    void publish(const std::string& runID, const LiveUpdate& update);
    // Ends every stream of the run (after what they buffered) and forgets them.
    void finish(const std::string& runID);

private:
    std::mutex m_mutex; // guards m_runs
    std::map<std::string, SubscriberList<LiveUpdate>> m_runs;
};

} // namespace tarq::services
