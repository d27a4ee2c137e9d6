#pragma once

#include "services/AgentRunRequest.h"

#include "core/AgentTypes.h"
#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"
#include "core/MemoryRecord.h"
#include "core/Permissions.h"
#include "core/RunEvent.h"
#include "core/RunRecord.h"
#include "core/RunStatus.h"
#include "core/ToolResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarq::features::chat {

using services::WorkspaceAccess;

// One stored conversation with an agent: the document of "sessions" under
// `session.id`. Names the conversation, keeps the choices its next run uses
// and lists the runs it started, oldest first. Its model messages live apart,
// in "session-messages" under the same id.
struct ChatSessionRecord {
    AgentSession session;
    std::vector<std::string> runIDs;
    std::string agent;
    WorkspaceAccess access = WorkspaceAccess::read;

    bool operator==(const ChatSessionRecord&) const = default;
};
TARQ_CODABLE(ChatSessionRecord, session, runIDs, agent, access);

// One tool call of a run as the transcript shows it. `status` is absent while
// the call runs; `liveOutput` is filled only from live updates.
struct ToolActivity {
    std::string id; // the call id
    std::string toolID;
    JSONValue arguments;
    std::optional<ToolStatus> status;
    std::string summary;
    std::optional<std::int64_t> durationMs;
    std::optional<ApprovalTier> tier;
    std::string liveOutput;

    bool operator==(const ToolActivity&) const = default;
};

// The result of one finished run, for the transcript's outcome card.
struct RunOutcomeSummary {
    std::string runID;
    RunStatus status = RunStatus::succeeded;
    RunUsage usage;
    std::vector<Artifact> artifacts;
    std::vector<std::string> limitations;
    std::vector<std::string> errors;
    std::optional<double> duration; // seconds; absent without a start time

    bool operator==(const RunOutcomeSummary&) const = default;
};

// The transcript's entries. Never stored: rebuilt from the runs' stored
// events and extended live while a run is followed.
struct ChatItemCases {
    struct User {
        std::string id;
        std::string text;
        Date date;
        // An instruction handed to the followed run that its stored events do
        // not hold yet: it waits for the agent's next turn.
        bool queued = false;
        bool operator==(const User&) const = default;
    };
    struct Assistant {
        std::string id;
        std::string text;
        Date date;
        bool operator==(const Assistant&) const = default;
    };
    struct Reasoning {
        std::string id;
        std::string text;
        bool operator==(const Reasoning&) const = default;
    };
    struct Plan {
        std::string id;
        AgentPlan plan;
        bool operator==(const Plan&) const = default;
    };
    struct Tool {
        ToolActivity activity;
        bool operator==(const Tool&) const = default;
    };
    struct Notice {
        std::string id;
        RunEvent::Kind kind = RunEvent::Kind::log;
        std::string text;
        bool byEmergencyStop = false; // an approval answer the emergency stop took away
        bool operator==(const Notice&) const = default;
    };
    struct Verification {
        std::string id;
        bool passed = false;
        std::string text;
        bool operator==(const Verification&) const = default;
    };
    struct Outcome {
        RunOutcomeSummary summary;
        bool operator==(const Outcome&) const = default;
    };
};

struct ChatItem {
    using Case = std::variant<ChatItemCases::User, ChatItemCases::Assistant,
                              ChatItemCases::Reasoning, ChatItemCases::Plan, ChatItemCases::Tool,
                              ChatItemCases::Notice, ChatItemCases::Verification,
                              ChatItemCases::Outcome>;
    Case value;

    // The row identity in lists: the payload's id; "tool-" + the call id for a
    // tool, "outcome-" + the run id for an outcome, so they never collide with
    // event ids.
    std::string id() const;

    template <class T> const T* as() const noexcept { return std::get_if<T>(&value); }
    bool operator==(const ChatItem&) const = default;
};

// The record a first message makes: a new upper-case UUID, the first 60
// characters of the trimmed message, redacted, as title, created and updated
// `now`.
ChatSessionRecord newSessionRecord(const std::string& message, ModelRef model,
                                   const std::string& agent, Date now);

} // namespace tarq::features::chat
