#pragma once

// One model call, its folded result and the events of its stream. These live
// in memory only and have no coded form (the stop reason excepted).

#include "core/CaseUnion.h"
#include "core/Coding.h"
#include "core/JSONSchema.h"
#include "core/LLMMessages.h"
#include "core/TokenUsage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarq {

struct LLMRequest {
    std::string model; // as the vendor names it (ModelRef::model)
    std::optional<std::string> system;
    std::vector<LLMMessage> messages; // oldest first
    std::vector<LLMToolSpec> tools;
    LLMToolChoice toolChoice;
    std::int64_t maxOutputTokens = 0;
    std::optional<double> temperature; // absent: the vendor's default
    // When present, the reply must be JSON text valid against it.
    std::optional<JSONSchema> responseSchema;
    // Ask for vendor-side cache marks on the system text and tool definitions,
    // where the vendor offers them.
    bool cacheSystemAndTools = false;

    bool operator==(const LLMRequest&) const = default;
};

// Why a reply ended; `other` also when a stream names no reason.
enum class LLMStopReason {
    endTurn,
    toolUse,
    maxTokens,
    stopSequence,
    refusal,
    contentFilter,
    other
};
TARQ_ENUM(LLMStopReason, endTurn, toolUse, maxTokens, stopSequence, refusal, contentFilter, other);

// The folded result of one call (LLMProvider::complete).
struct LLMResponse {
    std::string model; // the request's model
    std::vector<LLMContent> content;
    LLMStopReason stopReason = LLMStopReason::other;
    TokenUsage usage;
    std::string reasoningSummary; // "" when none

    std::string text() const { return joinedText(content); }
    std::vector<LLMToolUse> toolUses() const { return toolUsesOf(content); }

    bool operator==(const LLMResponse&) const = default;
};

struct LLMStreamEventCases {
    struct TextDelta {
        std::string text;
        bool operator==(const TextDelta&) const = default;
    };
    struct ReasoningSummaryDelta {
        std::string text;
        bool operator==(const ReasoningSummaryDelta&) const = default;
    };
    // A tool call begins; `index` pairs it with its argument pieces.
    struct ToolUseStarted {
        std::int64_t index = 0;
        std::string id;
        std::string name;
        bool operator==(const ToolUseStarted&) const = default;
    };
    // The next piece of raw argument text of call `index`.
    struct ToolUseInputDelta {
        std::int64_t index = 0;
        std::string partialJSON;
        bool operator==(const ToolUseInputDelta&) const = default;
    };
    // A complete call with parsed arguments; adapters send one for every call.
    struct ToolUse {
        LLMToolUse use;
        bool operator==(const ToolUse&) const = default;
    };
    // The usage so far; a later one supersedes an earlier one.
    struct Usage {
        TokenUsage usage;
        bool operator==(const Usage&) const = default;
    };
    struct Stop {
        LLMStopReason reason = LLMStopReason::other;
        bool operator==(const Stop&) const = default;
    };
};

// One event of a streamed reply.
class LLMStreamEvent
    : public LLMStreamEventCases,
      public CaseUnionBase<
          LLMStreamEventCases::TextDelta, LLMStreamEventCases::ReasoningSummaryDelta,
          LLMStreamEventCases::ToolUseStarted, LLMStreamEventCases::ToolUseInputDelta,
          LLMStreamEventCases::ToolUse, LLMStreamEventCases::Usage, LLMStreamEventCases::Stop> {
public:
    using CaseUnionBase::CaseUnionBase;
};

} // namespace tarq
