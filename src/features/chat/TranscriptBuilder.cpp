#include "features/chat/TranscriptBuilder.h"

#include "ui/RunEventRow.h"
#include "ui/RunWords.h"

#include "core/Coding.h"
#include "core/LLMError.h"

#include <algorithm>
#include <set>

namespace tarq::features::chat {

namespace {

bool isShownLog(const std::string& text) {
    return text.starts_with("Question for the user") || text.starts_with("Delegating") ||
           text.starts_with("Blocked");
}

std::optional<AgentPlan> planOf(const JSONValue& data) {
    try {
        return decode<AgentPlan>(data);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool passedOf(const RunEvent& event) {
    if (const JSONValue* passed = event.data.find("passed"); passed && passed->isBool())
        return *passed->boolValue();
    return event.text.starts_with("PASS");
}

} // namespace

std::string failureText(std::string_view stored) {
    // The runtime stores a refusal as the error's description, whose start
    // does not depend on the vendor's message.
    static const std::string refused = [] {
        std::string start = LLMError::authentication("").errorDescription();
        while (!start.empty() && start.back() == ' ')
            start.pop_back();
        return start;
    }();
    if (!stored.starts_with(refused))
        return std::string(stored);
    return "The provider refused the API key. Check it or paste a new one in Settings \u203A "
           "Providers.";
}

ToolActivity finishedToolActivity(const RunEvent& event) {
    const auto string = [&](std::string_view key) -> std::optional<std::string> {
        const JSONValue* value = event.data.find(key);
        return value && value->isString() ? std::optional(*value->asString()) : std::nullopt;
    };
    ToolActivity activity;
    activity.id = string("callID").value_or(event.id);
    activity.toolID = string("toolID").value_or("tool");
    if (const JSONValue* arguments = event.data.find("arguments"))
        activity.arguments = *arguments;
    activity.status = ToolStatus::failed;
    if (auto status = string("status")) {
        if (auto known = enumFromName<ToolStatus>(*status))
            activity.status = *known;
    }
    activity.summary = string("summary").value_or(event.text);
    if (const JSONValue* duration = event.data.find("durationMs"))
        activity.durationMs = duration->intValue();
    if (const JSONValue* tier = event.data.find("tier")) {
        if (auto level = tier->intValue(); level && *level >= 0 && *level <= 3)
            activity.tier = static_cast<ApprovalTier>(*level);
    }
    return activity;
}

std::vector<ChatItem> transcriptItems(const std::vector<RunEvent>& events,
                                      const std::map<std::string, ToolActivity>& live) {
    using Kind = RunEvent::Kind;
    std::vector<ChatItem> items;
    std::set<std::string> finished;
    const std::set<std::string> stopped = ui::emergencyStopAnswers(events);
    for (const RunEvent& event : events) {
        switch (event.kind) {
        case Kind::userMessage:
            items.push_back({ChatItemCases::User{event.id, event.text, event.timestamp}});
            break;
        case Kind::assistantText:
            items.push_back({ChatItemCases::Assistant{event.id, event.text, event.timestamp}});
            break;
        case Kind::reasoningSummary:
            items.push_back({ChatItemCases::Reasoning{event.id, event.text}});
            break;
        case Kind::planUpdated:
            if (auto plan = planOf(event.data)) {
                std::erase_if(items, [](const ChatItem& item) {
                    return item.as<ChatItemCases::Plan>() != nullptr;
                });
                items.push_back({ChatItemCases::Plan{event.id, std::move(*plan)}});
            }
            break;
        case Kind::toolFinished: {
            ToolActivity activity = finishedToolActivity(event);
            finished.insert(activity.id);
            items.push_back({ChatItemCases::Tool{std::move(activity)}});
            break;
        }
        case Kind::verification:
            items.push_back({ChatItemCases::Verification{event.id, passedOf(event), event.text}});
            break;
        case Kind::approvalResolved: {
            // The run stores the answer's case name; the line says it in words.
            const bool byEmergencyStop = stopped.contains(event.id);
            items.push_back({ChatItemCases::Notice{
                event.id, event.kind, ui::approvalAnswerWords(event.text, byEmergencyStop),
                byEmergencyStop}});
            break;
        }
        case Kind::error:
            items.push_back({ChatItemCases::Notice{event.id, event.kind, failureText(event.text)}});
            break;
        case Kind::retry:
            items.push_back(
                {ChatItemCases::Notice{event.id, event.kind, ui::retryText(event).toStdString()}});
            break;
        case Kind::checkpoint:
        case Kind::memory:
            items.push_back({ChatItemCases::Notice{event.id, event.kind, event.text}});
            break;
        case Kind::log:
            if (isShownLog(event.text))
                items.push_back({ChatItemCases::Notice{event.id, event.kind, event.text}});
            break;
        case Kind::statusChanged:
        case Kind::toolRequested:
        case Kind::toolProgress:
        case Kind::approvalRequested:
        case Kind::stepStarted:
        case Kind::stepFinished:
        case Kind::usage:
        case Kind::receipt:
            break;
        }
    }
    // The map is ordered by call id already.
    for (const auto& [callID, activity] : live) {
        if (!finished.contains(activity.id))
            items.push_back({ChatItemCases::Tool{activity}});
    }
    return items;
}

} // namespace tarq::features::chat
