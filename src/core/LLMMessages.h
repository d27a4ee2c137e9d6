#pragma once

// The vendor-neutral conversation: messages and their parts, and the tools
// offered to a model. Messages are stored (checkpoints, chat transcripts), so
// their coded form is a stored format.

#include "core/CaseUnion.h"
#include "core/Coding.h"
#include "core/JSONSchema.h"
#include "core/JSONSchemaCoding.h"
#include "core/JSONValue.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarq {

// There is no system role: the system text travels in LLMRequest::system.
enum class LLMRole { user, assistant };
TARQ_ENUM(LLMRole, user, assistant);

// One tool call the model asked for.
struct LLMToolUse {
    std::string id;   // the vendor's id of the call; the matching result quotes it
    std::string name; // the provider-side tool name (LLMToolSpec::providerName)
    JSONValue input;  // the parsed arguments

    bool operator==(const LLMToolUse&) const = default;
};
TARQ_CODABLE(LLMToolUse, id, name, input);

struct LLMContentCases {
    struct Text {
        static constexpr std::string_view caseName = "text";
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct ToolUse {
        static constexpr std::string_view caseName = "toolUse";
        LLMToolUse use;
        bool operator==(const ToolUse&) const = default;
    };
    // The answer to the tool use whose id is `toolUseID`.
    struct ToolResult {
        static constexpr std::string_view caseName = "toolResult";
        std::string toolUseID;
        std::string content;
        bool isError = false;
        bool operator==(const ToolResult&) const = default;
    };
    // Bytes in standard Base64 and the media type, both passed on unchanged.
    struct Image {
        static constexpr std::string_view caseName = "image";
        std::string base64;
        std::string mediaType;
        bool operator==(const Image&) const = default;
    };
};
TARQ_CODABLE(LLMContentCases::Text, (text, "_0"));
TARQ_CODABLE(LLMContentCases::ToolUse, (use, "_0"));
TARQ_CODABLE(LLMContentCases::ToolResult, toolUseID, content, isError);
TARQ_CODABLE(LLMContentCases::Image, base64, mediaType);

// One part of a message.
class LLMContent : public LLMContentCases,
                   public CaseUnionBase<LLMContentCases::Text, LLMContentCases::ToolUse,
                                        LLMContentCases::ToolResult, LLMContentCases::Image> {
public:
    using CaseUnionBase::CaseUnionBase;
};

// The payloads of the text parts joined with nothing between; "" when none.
std::string joinedText(const std::vector<LLMContent>& content);
// The tool uses among the parts, in order.
std::vector<LLMToolUse> toolUsesOf(const std::vector<LLMContent>& content);

// One turn of a conversation.
struct LLMMessage {
    LLMRole role = LLMRole::user;
    std::vector<LLMContent> content;

    // A message of one text part.
    static LLMMessage user(std::string text);
    static LLMMessage assistant(std::string text);

    std::string text() const { return joinedText(content); }
    std::vector<LLMToolUse> toolUses() const { return toolUsesOf(content); }

    bool operator==(const LLMMessage&) const = default;
};
TARQ_CODABLE(LLMMessage, role, content);

// One tool offered to the model, under its provider-side name.
struct LLMToolSpec {
    std::string name;
    std::string description;
    JSONSchema inputSchema = JSONSchema(JSONValue::object());

    // Tool ids hold "." between family and action; vendors see each "." as
    // "__". Pure text replacements, left to right: an id that itself holds
    // "__" does not survive the round trip.
    static std::string providerName(std::string_view toolID);
    static std::string toolID(std::string_view providerName);

    bool operator==(const LLMToolSpec&) const = default;
};
TARQ_CODABLE(LLMToolSpec, name, description, inputSchema);

struct LLMToolChoiceCases {
    struct Auto {
        static constexpr std::string_view caseName = "auto";
        bool operator==(const Auto&) const = default;
    };
    // The model must not call a tool.
    struct None {
        static constexpr std::string_view caseName = "none";
        bool operator==(const None&) const = default;
    };
    // The model must call at least one offered tool.
    struct Required {
        static constexpr std::string_view caseName = "required";
        bool operator==(const Required&) const = default;
    };
    // The model must call the tool of this provider-side name.
    struct Tool {
        static constexpr std::string_view caseName = "tool";
        std::string name;
        bool operator==(const Tool&) const = default;
    };
};
TARQ_CODABLE(LLMToolChoiceCases::Tool, name);

// How the model may use the offered tools.
class LLMToolChoice : public LLMToolChoiceCases,
                      public CaseUnionBase<LLMToolChoiceCases::Auto, LLMToolChoiceCases::None,
                                           LLMToolChoiceCases::Required, LLMToolChoiceCases::Tool> {
public:
    using CaseUnionBase::CaseUnionBase;
};

} // namespace tarq
