#include "providers/AnthropicRequestBody.h"

#include "providers/AnthropicThinkingStore.h"
#include "providers/ModelRegistry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::providers {

namespace {

const JSONValue& cacheMarker() {
    static const JSONValue marker = JSONValue::object({{"type", "ephemeral"}});
    return marker;
}

constexpr std::string_view kAnyToolInstruction =
    "You must answer this turn by calling one of the provided tools. Do not answer with text "
    "only.";

std::string oneToolInstruction(std::string_view name) {
    return fmt::format(
        "You must answer this turn by calling the `{}` tool. Do not answer with text only.", name);
}

struct ToolChoice {
    JSONValue choice;
    std::optional<std::string> instruction; // for the system text, when forcing is refused
};

ToolChoice toolChoice(const LLMToolChoice& requested, bool forcingAccepted) {
    const auto type = [](std::string_view name) { return JSONValue::object({{"type", name}}); };
    if (requested.is<LLMToolChoice::Auto>())
        return {type("auto"), std::nullopt};
    if (requested.is<LLMToolChoice::None>())
        return {type("none"), std::nullopt};
    if (requested.is<LLMToolChoice::Required>()) {
        if (forcingAccepted)
            return {type("any"), std::nullopt};
        return {type("auto"), std::string(kAnyToolInstruction)};
    }
    const std::string& name = requested.as<LLMToolChoice::Tool>()->name;
    if (forcingAccepted)
        return {JSONValue::object({{"type", "tool"}, {"name", name}}), std::nullopt};
    return {type("auto"), oneToolInstruction(name)};
}

JSONValue encodeTools(const LLMRequest& request, const AnthropicOptions& options) {
    JSONValue::Array tools;
    tools.reserve(request.tools.size());
    for (const auto& spec : request.tools) {
        JSONValue encoded = JSONValue::object({{"name", spec.name},
                                               {"description", spec.description},
                                               {"input_schema", spec.inputSchema.raw()}});
        if (options.eagerToolInputStreaming)
            encoded.set("eager_input_streaming", true);
        tools.push_back(std::move(encoded));
    }
    if (request.cacheSystemAndTools && !tools.empty())
        tools.back().set("cache_control", cacheMarker());
    return JSONValue(std::move(tools));
}

std::optional<JSONValue> encodeSystem(const LLMRequest& request,
                                      const std::optional<std::string>& instruction) {
    JSONValue::Array blocks;
    if (request.system && !request.system->empty()) {
        JSONValue block = JSONValue::object({{"type", "text"}, {"text", *request.system}});
        if (request.cacheSystemAndTools)
            block.set("cache_control", cacheMarker());
        blocks.push_back(std::move(block));
    }
    if (instruction)
        blocks.push_back(JSONValue::object({{"type", "text"}, {"text", *instruction}}));
    if (blocks.empty())
        return std::nullopt;
    if (blocks.size() == 1 && !request.cacheSystemAndTools)
        return *blocks.front().find("text");
    return JSONValue(std::move(blocks));
}

std::optional<JSONValue> encodeThinking(const AnthropicOptions::Thinking& thinking,
                                        bool canBeDisabled) {
    if (std::holds_alternative<AnthropicOptions::Disabled>(thinking)) {
        if (!canBeDisabled)
            return std::nullopt;
        return JSONValue::object({{"type", "disabled"}});
    }
    if (const auto* adaptive = std::get_if<AnthropicOptions::Adaptive>(&thinking)) {
        if (adaptive->summarized)
            return JSONValue::object({{"type", "adaptive"}, {"display", "summarized"}});
        return JSONValue::object({{"type", "adaptive"}});
    }
    return std::nullopt;
}

// One merged turn: consecutive messages of a role become one.
struct Turn {
    LLMRole role;
    std::vector<const LLMContent*> content;
};

std::vector<Turn> mergedTurns(const std::vector<LLMMessage>& messages) {
    std::vector<Turn> turns;
    for (const auto& message : messages) {
        if (turns.empty() || turns.back().role != message.role)
            turns.push_back({message.role, {}});
        for (const auto& content : message.content)
            turns.back().content.push_back(&content);
    }
    return turns;
}

JSONValue textBlock(const std::string& text) {
    return JSONValue::object({{"type", "text"}, {"text", text}});
}

// The blocks of an assistant turn, with stored thinking put back before the
// text it preceded in the answer, or right before its tool use.
JSONValue::Array assistantBlocks(const Turn& turn, const ThinkingStore* thinking, bool& injected) {
    JSONValue::Array blocks;
    std::vector<std::size_t> textPositions; // where the segment's text blocks stand in `blocks`
    for (const LLMContent* content : turn.content) {
        if (const auto* text = content->as<LLMContent::Text>()) {
            if (text->text.empty())
                continue;
            textPositions.push_back(blocks.size());
            blocks.push_back(textBlock(text->text));
        } else if (const auto* toolUse = content->as<LLMContent::ToolUse>()) {
            const LLMToolUse& use = toolUse->use;
            if (thinking) {
                for (auto& stored : thinking->stored(use.id)) {
                    const auto before = stored.textBlocksBefore;
                    const std::size_t at =
                        before >= 0 && std::uint64_t(before) < textPositions.size()
                            ? textPositions[std::size_t(before)]
                            : blocks.size();
                    blocks.insert(blocks.begin() + std::ptrdiff_t(at), std::move(stored.block));
                    for (auto& position : textPositions)
                        if (position >= at)
                            ++position;
                    injected = true;
                }
            }
            blocks.push_back(JSONValue::object(
                {{"type", "tool_use"},
                 {"id", use.id},
                 {"name", use.name},
                 {"input", use.input.isObject() ? use.input : JSONValue::object()}}));
            textPositions.clear();
        }
        // Tool results and images belong to user turns only.
    }
    return blocks;
}

// The blocks of a user turn: tool results first, as the vendor requires.
JSONValue::Array userBlocks(const Turn& turn) {
    JSONValue::Array results;
    JSONValue::Array others;
    for (const LLMContent* content : turn.content) {
        if (const auto* text = content->as<LLMContent::Text>()) {
            if (!text->text.empty())
                others.push_back(textBlock(text->text));
        } else if (const auto* result = content->as<LLMContent::ToolResult>()) {
            JSONValue block = JSONValue::object({{"type", "tool_result"},
                                                 {"tool_use_id", result->toolUseID},
                                                 {"content", result->content}});
            if (result->isError)
                block.set("is_error", true);
            results.push_back(std::move(block));
        } else if (const auto* image = content->as<LLMContent::Image>()) {
            others.push_back(
                JSONValue::object({{"type", "image"},
                                   {"source", JSONValue::object({{"type", "base64"},
                                                                 {"media_type", image->mediaType},
                                                                 {"data", image->base64}})}}));
        }
        // Tool uses belong to assistant turns only.
    }
    std::ranges::move(others, std::back_inserter(results));
    return results;
}

JSONValue encodeMessages(const std::vector<LLMMessage>& messages, const ThinkingStore* thinking,
                         bool& injected) {
    JSONValue::Array encoded;
    for (const Turn& turn : mergedTurns(messages)) {
        const bool isAssistant = turn.role == LLMRole::assistant;
        JSONValue::Array blocks =
            isAssistant ? assistantBlocks(turn, thinking, injected) : userBlocks(turn);
        if (blocks.empty())
            continue;
        encoded.push_back(JSONValue::object(
            {{"role", isAssistant ? "assistant" : "user"}, {"content", std::move(blocks)}}));
    }
    return JSONValue(std::move(encoded));
}

constexpr std::array<std::string_view, 11> kDroppedBounds = {
    "minimum",   "maximum",  "exclusiveMinimum", "exclusiveMaximum", "multipleOf",   "minLength",
    "maxLength", "maxItems", "uniqueItems",      "minProperties",    "maxProperties"};

bool isDroppedMember(std::string_view key, const JSONValue& value) {
    if (std::ranges::find(kDroppedBounds, key) != kDroppedBounds.end())
        return true;
    if (key != "minItems")
        return false;
    const auto count = value.intValue();
    return count && *count >= 2;
}

} // namespace

JSONValue AnthropicRequestBody::structuredOutputSchema(const JSONValue& schema) {
    if (const auto* elements = schema.asArray()) {
        JSONValue::Array rewritten;
        rewritten.reserve(elements->size());
        for (const auto& element : *elements)
            rewritten.push_back(structuredOutputSchema(element));
        return JSONValue(std::move(rewritten));
    }
    const auto* members = schema.asObject();
    if (!members)
        return schema;
    JSONValue::Object rewritten;
    for (const auto& [key, value] : *members) {
        if (isDroppedMember(key, value))
            continue;
        if (key == "properties" && value.isObject()) {
            JSONValue::Object properties;
            for (const auto& [name, property] : *value.asObject())
                properties.emplace(name, structuredOutputSchema(property));
            rewritten.emplace(key, std::move(properties));
        } else if (key == "enum" || key == "const" || key == "required" || key == "default") {
            rewritten.emplace(key, value);
        } else {
            rewritten.emplace(key, structuredOutputSchema(value));
        }
    }
    const auto type = rewritten.find("type");
    const bool isObjectSchema = (type != rewritten.end() && type->second == JSONValue("object")) ||
                                rewritten.contains("properties");
    if (!rewritten.empty() && isObjectSchema)
        rewritten.insert_or_assign("additionalProperties", false);
    return JSONValue(std::move(rewritten));
}

AnthropicRequestBody AnthropicRequestBody::make(const LLMRequest& request,
                                                const AnthropicOptions& options,
                                                const ThinkingStore* thinking) {
    const auto row = ModelRegistry::entry(ProviderID::anthropic(), request.model);
    const bool forcingAccepted = !row || row->acceptsForcedToolChoice;
    const bool thinkingCanBeDisabled = !row || row->thinkingCanBeDisabled;

    JSONValue body =
        JSONValue::object({{"model", request.model},
                           {"max_tokens", std::max<std::int64_t>(request.maxOutputTokens, 1)},
                           {"stream", true}});
    std::optional<std::string> instruction;
    if (!request.tools.empty()) {
        body.set("tools", encodeTools(request, options));
        ToolChoice choice = toolChoice(request.toolChoice, forcingAccepted);
        body.set("tool_choice", std::move(choice.choice));
        instruction = std::move(choice.instruction);
    }
    if (auto system = encodeSystem(request, instruction))
        body.set("system", std::move(*system));

    bool injected = false;
    body.set("messages", encodeMessages(request.messages, thinking, injected));

    JSONValue outputConfig = JSONValue::object();
    if (request.responseSchema)
        outputConfig.set(
            "format",
            JSONValue::object({{"type", "json_schema"},
                               {"schema", structuredOutputSchema(request.responseSchema->raw())}}));
    if (options.effort)
        outputConfig.set("effort", *options.effort);
    if (!outputConfig.asObject()->empty())
        body.set("output_config", std::move(outputConfig));

    if (auto mode = encodeThinking(options.thinking, thinkingCanBeDisabled))
        body.set("thinking", std::move(*mode));
    return {std::move(body), injected};
}

} // namespace tarq::providers
