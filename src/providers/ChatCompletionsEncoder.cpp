#include "providers/ChatCompletionsEncoder.h"

#include <algorithm>

namespace tarq::providers {

namespace {

JSONValue functionObject(JSONValue::Object members) {
    return JSONValue::object({{"type", "function"}, {"function", JSONValue(std::move(members))}});
}

JSONValue toolCall(const LLMToolUse& use) {
    // Vendors expect an object's text; anything else the model sent becomes "{}".
    const std::string arguments = use.input.isObject() ? use.input.serialized() : "{}";
    JSONValue call = functionObject({{"name", use.name}, {"arguments", arguments}});
    call.set("id", use.id);
    return call;
}

std::vector<JSONValue> encodeAssistant(const LLMMessage& message) {
    const std::string text = message.text();
    const auto uses = message.toolUses();
    if (text.empty() && uses.empty())
        return {};
    JSONValue wire = JSONValue::object({{"role", "assistant"}});
    wire.set("content", text.empty() ? JSONValue() : JSONValue(text));
    if (!uses.empty()) {
        JSONValue::Array calls;
        for (const auto& use : uses)
            calls.push_back(toolCall(use));
        wire.set("tool_calls", std::move(calls));
    }
    return {wire};
}

std::vector<JSONValue> encodeUser(const LLMMessage& message) {
    std::vector<JSONValue> wire;
    JSONValue::Array parts;
    bool hasImage = false;
    for (const auto& content : message.content) {
        if (const auto* text = content.as<LLMContent::Text>()) {
            if (!text->text.empty())
                parts.push_back(JSONValue::object({{"type", "text"}, {"text", text->text}}));
        } else if (const auto* result = content.as<LLMContent::ToolResult>()) {
            wire.push_back(
                JSONValue::object({{"role", "tool"},
                                   {"tool_call_id", result->toolUseID},
                                   {"content", result->isError ? "[tool error] " + result->content
                                                               : result->content}}));
        } else if (const auto* image = content.as<LLMContent::Image>()) {
            hasImage = true;
            parts.push_back(JSONValue::object(
                {{"type", "image_url"},
                 {"image_url", JSONValue::object({{"url", "data:" + image->mediaType + ";base64," +
                                                              image->base64}})}}));
        }
        // A tool use in a user message has no wire form.
    }
    if (parts.empty())
        return wire;
    if (hasImage) {
        wire.push_back(JSONValue::object({{"role", "user"}, {"content", std::move(parts)}}));
        return wire;
    }
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i)
        joined.append(i == 0 ? "" : "\n").append(*parts[i].find("text")->asString());
    wire.push_back(JSONValue::object({{"role", "user"}, {"content", joined}}));
    return wire;
}

JSONValue toolChoice(const LLMToolChoice& choice) {
    return std::visit(
        []<class Case>(const Case& payload) -> JSONValue {
            if constexpr (std::is_same_v<Case, LLMToolChoice::Auto>)
                return "auto";
            else if constexpr (std::is_same_v<Case, LLMToolChoice::None>)
                return "none";
            else if constexpr (std::is_same_v<Case, LLMToolChoice::Required>)
                return "required";
            else
                return functionObject({{"name", payload.name}});
        },
        choice.value());
}

} // namespace

std::vector<JSONValue> ChatCompletionsEncoder::encode(const LLMMessage& message) {
    switch (message.role) {
    case LLMRole::assistant:
        return encodeAssistant(message);
    case LLMRole::user:
        return encodeUser(message);
    }
    std::unreachable();
}

JSONValue ChatCompletionsEncoder::body(const LLMRequest& request, const Dialect& dialect) {
    JSONValue body = JSONValue::object({
        {"model", request.model},
        {"stream", true},
        {"stream_options", JSONValue::object({{"include_usage", true}})},
    });
    body.set(dialect.maxTokensKey, std::max<std::int64_t>(request.maxOutputTokens, 1));

    JSONValue::Array messages;
    if (request.system && !request.system->empty()) {
        if (dialect.cacheSystemPrompt)
            messages.push_back(JSONValue::object(
                {{"role", "system"},
                 {"content",
                  JSONValue::array({JSONValue::object(
                      {{"type", "text"},
                       {"text", *request.system},
                       {"cache_control", JSONValue::object({{"type", "ephemeral"}})}})})}}));
        else
            messages.push_back(
                JSONValue::object({{"role", "system"}, {"content", *request.system}}));
    }
    for (const auto& message : request.messages)
        for (auto& wire : encode(message))
            messages.push_back(std::move(wire));
    body.set("messages", std::move(messages));

    if (!request.tools.empty()) {
        JSONValue::Array tools;
        for (const auto& tool : request.tools)
            tools.push_back(functionObject({{"name", tool.name},
                                            {"description", tool.description},
                                            {"parameters", tool.inputSchema.raw()}}));
        body.set("tools", std::move(tools));
        body.set("tool_choice", toolChoice(request.toolChoice));
    }
    if (dialect.sendsTemperature && request.temperature)
        body.set("temperature", *request.temperature);
    if (request.responseSchema)
        body.set(
            "response_format",
            JSONValue::object(
                {{"type", "json_schema"},
                 {"json_schema", JSONValue::object({{"name", "tarq_response"},
                                                    {"strict", true},
                                                    {"schema", request.responseSchema->raw()}})}}));
    for (const auto& [key, value] : dialect.extraFields)
        body.set(key, value);
    return body;
}

} // namespace tarq::providers
