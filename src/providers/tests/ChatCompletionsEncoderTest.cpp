#include "providers/ChatCompletionsEncoder.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarq::providers {
namespace {

using Dialect = ChatCompletionsEncoder::Dialect;
using C = LLMContent;

LLMMessage message(LLMRole role, std::vector<LLMContent> content) {
    return LLMMessage{role, std::move(content)};
}

LLMToolUse use(std::string id, std::string name, JSONValue input) {
    return LLMToolUse{std::move(id), std::move(name), std::move(input)};
}

TEST(ChatCompletionsEncoderTest, BuildsTheWholeBody) {
    LLMRequest request{
        .model = "gpt-4o",
        .system = "Be brief.",
        .messages = {LLMMessage::user("List /tmp"),
                     message(
                         LLMRole::assistant,
                         {C::Text{"Listing."},
                          C::ToolUse{use("call_1", "files__list",
                                         JSONValue::object({{"path", "/tmp"}, {"all", true}}))}}),
                     message(LLMRole::user, {C::ToolResult{"call_1", "a.txt", false}})},
        .tools = {LLMToolSpec{"files__list", "Lists a folder.",
                              JSONSchema(JSONValue::object({{"type", "object"}}))}},
        .toolChoice = LLMToolChoice::Tool{"files__list"},
        .maxOutputTokens = 1024,
        .temperature = 0.25,
        .responseSchema = JSONSchema(JSONValue::object({{"type", "object"}})),
    };
    const Dialect dialect{.maxTokensKey = "max_completion_tokens",
                          .sendsTemperature = true,
                          .extraFields = {{"reasoning_effort", "low"}}};
    const JSONValue golden = JSONValue::parse(R"({
        "model": "gpt-4o",
        "stream": true,
        "stream_options": {"include_usage": true},
        "max_completion_tokens": 1024,
        "messages": [
            {"role": "system", "content": "Be brief."},
            {"role": "user", "content": "List /tmp"},
            {"role": "assistant", "content": "Listing.", "tool_calls": [
                {"id": "call_1", "type": "function",
                 "function": {"name": "files__list", "arguments": "{\"all\":true,\"path\":\"/tmp\"}"}}]},
            {"role": "tool", "tool_call_id": "call_1", "content": "a.txt"}
        ],
        "tools": [{"type": "function", "function": {
            "name": "files__list", "description": "Lists a folder.",
            "parameters": {"type": "object"}}}],
        "tool_choice": {"type": "function", "function": {"name": "files__list"}},
        "temperature": 0.25,
        "response_format": {"type": "json_schema", "json_schema": {
            "name": "tarq_response", "strict": true, "schema": {"type": "object"}}},
        "reasoning_effort": "low"
    })");
    EXPECT_EQ(ChatCompletionsEncoder::body(request, dialect), golden);
}

TEST(ChatCompletionsEncoderTest, ShapesTopLevelMembers) {
    const auto body = [](LLMRequest request, Dialect dialect) {
        return ChatCompletionsEncoder::body(request, dialect);
    };
    const Dialect plain{.maxTokensKey = "max_tokens"};
    const Dialect withTemperature{.maxTokensKey = "max_tokens", .sendsTemperature = true};

    for (const auto& [asked, sent] : {std::pair{-5, 1}, {0, 1}, {1, 1}, {4096, 4096}})
        EXPECT_EQ(*body({.maxOutputTokens = asked}, plain).find("max_tokens"), JSONValue(sent))
            << asked;

    // Temperature only when both the dialect sends it and the request has one.
    EXPECT_EQ(body({.temperature = 0.5}, withTemperature).find("temperature")->doubleValue(), 0.5);
    EXPECT_FALSE(body({.temperature = 0.5}, plain).find("temperature"));
    EXPECT_FALSE(body({}, withTemperature).find("temperature"));

    // Empty system text: no system message; no messages: an empty array.
    EXPECT_EQ(*body({.system = ""}, plain).find("messages"), JSONValue::array());
    const JSONValue cached =
        body({.system = "S"}, {.maxTokensKey = "m", .cacheSystemPrompt = true});
    EXPECT_EQ(*cached.find("messages"), JSONValue::parse(R"([{"role": "system", "content": [
        {"type": "text", "text": "S", "cache_control": {"type": "ephemeral"}}]}])"));

    // Without tools there is no tool choice either.
    const JSONValue toolless = body({.toolChoice = LLMToolChoice::Required{}}, plain);
    EXPECT_FALSE(toolless.find("tools"));
    EXPECT_FALSE(toolless.find("tool_choice"));
    const std::pair<LLMToolChoice, JSONValue> choices[] = {
        {LLMToolChoice::Auto{}, "auto"},
        {LLMToolChoice::None{}, "none"},
        {LLMToolChoice::Required{}, "required"},
    };
    for (const auto& [choice, wire] : choices)
        EXPECT_EQ(*body({.tools = {LLMToolSpec{"t", "d"}}, .toolChoice = choice}, plain)
                       .find("tool_choice"),
                  wire);

    // Extra members are set last and win.
    const JSONValue replaced =
        body({.model = "m"}, {.maxTokensKey = "max_tokens",
                              .extraFields = {{"model", "other"}, {"stream_options", nullptr}}});
    EXPECT_EQ(*replaced.find("model"), JSONValue("other"));
    EXPECT_EQ(*replaced.find("stream_options"), JSONValue());
}

TEST(ChatCompletionsEncoderTest, EncodesMessages) {
    const std::string image = "iVBORw0KGgo=";
    const struct {
        const char* label;
        LLMMessage message;
        const char* wire;
    } rows[] = {
        {"assistant with only tool uses: null content",
         message(LLMRole::assistant, {C::ToolUse{use("c1", "t", JSONValue::object())},
                                      C::ToolUse{use("c2", "u", JSONValue::array({1}))}}),
         R"([{"role": "assistant", "content": null, "tool_calls": [
             {"id": "c1", "type": "function", "function": {"name": "t", "arguments": "{}"}},
             {"id": "c2", "type": "function", "function": {"name": "u", "arguments": "{}"}}]}])"},
        {"assistant text only: no tool_calls member", LLMMessage::assistant("Done."),
         R"([{"role": "assistant", "content": "Done."}])"},
        {"assistant with only empty text: nothing", LLMMessage::assistant(""), "[]"},
        {"assistant results and images are not sent",
         message(LLMRole::assistant, {C::Text{"a"}, C::ToolResult{"c", "r", false},
                                      C::Image{image, "image/png"}, C::Text{"b"}}),
         R"([{"role": "assistant", "content": "ab"}])"},
        {"non-object inputs are sent as {}",
         message(LLMRole::assistant,
                 {C::ToolUse{use("c", "t", JSONValue("text"))},
                  C::ToolUse{use("d", "t", JSONValue())}, C::ToolUse{use("e", "t", JSONValue(4))}}),
         R"([{"role": "assistant", "content": null, "tool_calls": [
             {"id": "c", "type": "function", "function": {"name": "t", "arguments": "{}"}},
             {"id": "d", "type": "function", "function": {"name": "t", "arguments": "{}"}},
             {"id": "e", "type": "function", "function": {"name": "t", "arguments": "{}"}}]}])"},
        {"tool result then text: tool message first",
         message(LLMRole::user, {C::Text{"first"}, C::ToolResult{"c1", "out", false}}),
         R"([{"role": "tool", "tool_call_id": "c1", "content": "out"},
             {"role": "user", "content": "first"}])"},
        {"two texts join with a line feed",
         message(LLMRole::user, {C::Text{"one"}, C::Text{""}, C::Text{"two"}}),
         R"([{"role": "user", "content": "one\ntwo"}])"},
        {"an image makes the content an array",
         message(LLMRole::user, {C::Text{"see"}, C::Image{image, "image/png"}, C::Text{"this"}}),
         R"([{"role": "user", "content": [
             {"type": "text", "text": "see"},
             {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw0KGgo="}},
             {"type": "text", "text": "this"}]}])"},
        {"a failed result is marked",
         message(LLMRole::user, {C::ToolResult{"c1", "no such file", true}}),
         R"([{"role": "tool", "tool_call_id": "c1", "content": "[tool error] no such file"}])"},
        {"empty texts and tool uses: nothing",
         message(LLMRole::user, {C::Text{""}, C::ToolUse{use("c", "t", JSONValue::object())}}),
         "[]"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(JSONValue(ChatCompletionsEncoder::encode(row.message)),
                  JSONValue::parse(row.wire))
            << row.label;
}

TEST(ChatCompletionsEncoderTest, SortsToolInputKeysAndKeepsSlashes) {
    const auto wire = ChatCompletionsEncoder::encode(
        message(LLMRole::assistant,
                {C::ToolUse{use("c", "t", JSONValue::object({{"z", "a/b"}, {"a", 1}}))}}));
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(*wire[0].findAtPath("tool_calls.0.function.arguments"),
              JSONValue(R"({"a":1,"z":"a/b"})"));
}

} // namespace
} // namespace tarq::providers
