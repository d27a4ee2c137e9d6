#include "providers/AnthropicRequestBody.h"

#include "providers/AnthropicThinkingStore.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <string>

namespace tarq::providers {
namespace {

// A model of the built-in table that refuses a forced tool choice and cannot
// switch its thinking off, one that allows both, and one the table lacks.
constexpr const char* kStrictModel = "claude-fable-5-2";
constexpr const char* kLenientModel = "claude-opus-4-8";
constexpr const char* kUnknownModel = "claude-unlisted";

LLMToolSpec tool(std::string name) {
    return {std::move(name), "Searches", JSONSchema(JSONValue::parse(R"({"type":"object"})"))};
}

JSONValue body(const LLMRequest& request, const AnthropicOptions& options = {},
               const ThinkingStore* thinking = nullptr) {
    return AnthropicRequestBody::make(request, options, thinking).body;
}

TEST(AnthropicRequestBodyTest, EncodesAFullRequest) {
    LLMRequest request{
        .model = kLenientModel,
        .system = "Be brief.",
        .messages = {LLMMessage::user("Find cats"),
                     {LLMRole::assistant,
                      {LLMContent::Text{"Searching."},
                       LLMContent::ToolUse{
                           {"tu_1", "search", JSONValue::parse(R"({"q":"cats"})")}}}},
                     {LLMRole::user,
                      {LLMContent::Text{"Here:"}, LLMContent::ToolResult{"tu_1", "3 cats", true},
                       LLMContent::Image{"AAAA", "image/png"}}}},
        .tools = {tool("search"), tool("fetch")},
        .toolChoice = LLMToolChoice::Tool{"search"},
        .maxOutputTokens = 0,
        .temperature = 0.7,
        .responseSchema = JSONSchema(JSONValue::parse(
            R"({"type":"object","properties":{"n":{"type":"integer","minimum":1}}})")),
        .cacheSystemAndTools = true,
    };
    AnthropicOptions options;
    options.thinking = AnthropicOptions::Adaptive{true};
    options.effort = "high";
    const JSONValue expected = JSONValue::parse(R"({
        "model": "claude-opus-4-8",
        "max_tokens": 1,
        "stream": true,
        "system": [{"type":"text","text":"Be brief.","cache_control":{"type":"ephemeral"}}],
        "tools": [
            {"name":"search","description":"Searches","input_schema":{"type":"object"},"eager_input_streaming":true},
            {"name":"fetch","description":"Searches","input_schema":{"type":"object"},"eager_input_streaming":true,
             "cache_control":{"type":"ephemeral"}}
        ],
        "tool_choice": {"type":"tool","name":"search"},
        "messages": [
            {"role":"user","content":[{"type":"text","text":"Find cats"}]},
            {"role":"assistant","content":[
                {"type":"text","text":"Searching."},
                {"type":"tool_use","id":"tu_1","name":"search","input":{"q":"cats"}}]},
            {"role":"user","content":[
                {"type":"tool_result","tool_use_id":"tu_1","content":"3 cats","is_error":true},
                {"type":"text","text":"Here:"},
                {"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}}]}
        ],
        "output_config": {
            "effort": "high",
            "format": {"type":"json_schema","schema":{"type":"object","additionalProperties":false,
                       "properties":{"n":{"type":"integer"}}}}
        },
        "thinking": {"type":"adaptive","display":"summarized"}
    })");
    EXPECT_EQ(body(request, options), expected);
}

TEST(AnthropicRequestBodyTest, ToolChoiceFollowsTheModelsRow) {
    const struct {
        const char* label;
        const char* model;
        LLMToolChoice choice;
        std::vector<LLMToolSpec> tools;
        const char* expectedChoice; // JSON, or null for no member
        const char* expectedSystem; // JSON, or null for no member
    } rows[] = {
        {"auto",
         kStrictModel,
         LLMToolChoice::Auto{},
         {tool("search")},
         R"({"type":"auto"})",
         nullptr},
        {"none",
         kStrictModel,
         LLMToolChoice::None{},
         {tool("search")},
         R"({"type":"none"})",
         nullptr},
        {"required, accepted",
         kLenientModel,
         LLMToolChoice::Required{},
         {tool("search")},
         R"({"type":"any"})",
         nullptr},
        {"required, unknown model",
         kUnknownModel,
         LLMToolChoice::Required{},
         {tool("search")},
         R"({"type":"any"})",
         nullptr},
        {"required, refused",
         kStrictModel,
         LLMToolChoice::Required{},
         {tool("search")},
         R"({"type":"auto"})",
         R"("You must answer this turn by calling one of the provided tools. Do not answer with text only.")"},
        {"one tool, refused",
         kStrictModel,
         LLMToolChoice::Tool{"search"},
         {tool("search")},
         R"({"type":"auto"})",
         R"("You must answer this turn by calling the `search` tool. Do not answer with text only.")"},
        {"required without tools", kStrictModel, LLMToolChoice::Required{}, {}, nullptr, nullptr},
    };
    for (const auto& row : rows) {
        const JSONValue encoded =
            body({.model = row.model, .tools = row.tools, .toolChoice = row.choice});
        const JSONValue* choice = encoded.find("tool_choice");
        const JSONValue* system = encoded.find("system");
        EXPECT_EQ(choice ? std::optional(*choice) : std::nullopt,
                  row.expectedChoice ? std::optional(JSONValue::parse(row.expectedChoice))
                                     : std::nullopt)
            << row.label;
        EXPECT_EQ(system ? std::optional(*system) : std::nullopt,
                  row.expectedSystem ? std::optional(JSONValue::parse(row.expectedSystem))
                                     : std::nullopt)
            << row.label;
        EXPECT_EQ(encoded.find("tools") != nullptr, !row.tools.empty()) << row.label;
    }
}

TEST(AnthropicRequestBodyTest, SystemTextForms) {
    const std::string instruction =
        "You must answer this turn by calling the `s` tool. Do not answer with text only.";
    const struct {
        const char* label;
        std::optional<std::string> system;
        bool cache;
        bool forced;
        std::optional<JSONValue> expected;
    } rows[] = {
        {"none", std::nullopt, false, false, std::nullopt},
        {"empty with caching", "", true, false, std::nullopt},
        {"plain", "Hi", false, false, JSONValue("Hi")},
        {"cached", "Hi", true, false,
         JSONValue::parse(R"([{"type":"text","text":"Hi","cache_control":{"type":"ephemeral"}}])")},
        {"text and instruction", "Hi", false, true,
         JSONValue::array({JSONValue::object({{"type", "text"}, {"text", "Hi"}}),
                           JSONValue::object({{"type", "text"}, {"text", instruction}})})},
        {"instruction, cached", std::nullopt, true, true,
         JSONValue::array({JSONValue::object({{"type", "text"}, {"text", instruction}})})},
    };
    for (const auto& row : rows) {
        LLMRequest request{
            .model = kStrictModel, .system = row.system, .cacheSystemAndTools = row.cache};
        if (row.forced) {
            request.tools = {tool("s")};
            request.toolChoice = LLMToolChoice::Tool{"s"};
        }
        const JSONValue encoded = body(request);
        const JSONValue* system = encoded.find("system");
        EXPECT_EQ(system ? std::optional(*system) : std::nullopt, row.expected) << row.label;
    }
}

TEST(AnthropicRequestBodyTest, ThinkingModeFollowsOptionsAndRow) {
    const struct {
        const char* label;
        AnthropicOptions::Thinking thinking;
        const char* model;
        std::optional<JSONValue> expected;
    } rows[] = {
        {"default", AnthropicOptions::ProviderDefault{}, kLenientModel, std::nullopt},
        {"disabled, allowed", AnthropicOptions::Disabled{}, kLenientModel,
         JSONValue::object({{"type", "disabled"}})},
        {"disabled, unknown model", AnthropicOptions::Disabled{}, kUnknownModel,
         JSONValue::object({{"type", "disabled"}})},
        {"disabled, refused", AnthropicOptions::Disabled{}, kStrictModel, std::nullopt},
        {"adaptive", AnthropicOptions::Adaptive{}, kStrictModel,
         JSONValue::object({{"type", "adaptive"}})},
    };
    for (const auto& row : rows) {
        AnthropicOptions options;
        options.thinking = row.thinking;
        options.eagerToolInputStreaming = false;
        const JSONValue encoded = body({.model = row.model, .tools = {tool("t")}}, options);
        const JSONValue* thinking = encoded.find("thinking");
        EXPECT_EQ(thinking ? std::optional(*thinking) : std::nullopt, row.expected) << row.label;
        EXPECT_EQ(encoded.find("tools")->at(0)->find("eager_input_streaming"), nullptr);
        EXPECT_EQ(encoded.find("output_config"), nullptr);
    }
}

TEST(AnthropicRequestBodyTest, TurnsMergeAndEmptyContentIsLeftOut) {
    const LLMRequest request{
        .model = kUnknownModel,
        .messages = {LLMMessage::user("a"),
                     LLMMessage::user("b"),
                     {LLMRole::assistant,
                      {LLMContent::Text{""}, LLMContent::ToolResult{"x", "y", false},
                       LLMContent::ToolUse{{"tu", "t", JSONValue("not an object")}}}},
                     {LLMRole::user, {LLMContent::Text{""}}},
                     {LLMRole::user, {LLMContent::ToolUse{{"tu2", "t", JSONValue::object()}}}},
                     LLMMessage::assistant("later"),
                     {LLMRole::user, {LLMContent::ToolResult{"tu", "ok", false}}}},
    };
    EXPECT_EQ(*body(request).find("messages"), JSONValue::parse(R"([
        {"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},
        {"role":"assistant","content":[{"type":"tool_use","id":"tu","name":"t","input":{}}]},
        {"role":"assistant","content":[{"type":"text","text":"later"}]},
        {"role":"user","content":[{"type":"tool_result","tool_use_id":"tu","content":"ok"}]}
    ])"))
        << "a user turn with nothing to send is dropped after merging; no is_error when false";
}

TEST(AnthropicRequestBodyTest, StoredThinkingReturnsWhereItStreamed) {
    ThinkingStore store;
    const auto thinking = [](const char* text) {
        return JSONValue::object({{"type", "thinking"}, {"thinking", text}, {"signature", "s"}});
    };
    store.remember({{"tu_a", {{thinking("before text"), 0}}},
                    {"tu_b", {{thinking("one"), 2}, {thinking("two"), 2}}},
                    {"tu_c", {{thinking("between"), 1}}}});
    const LLMRequest request{
        .model = kUnknownModel,
        .messages = {LLMMessage::user("go"),
                     {LLMRole::assistant,
                      {LLMContent::Text{"first"},
                       LLMContent::ToolUse{{"tu_a", "t", JSONValue::object()}},
                       LLMContent::Text{"second"},
                       LLMContent::ToolUse{{"tu_b", "t", JSONValue::object()}},
                       LLMContent::Text{"x"}, LLMContent::Text{"y"},
                       LLMContent::ToolUse{{"tu_c", "t", JSONValue::object()}}}}},
    };
    const AnthropicRequestBody with = AnthropicRequestBody::make(request, {}, &store);
    EXPECT_TRUE(with.injected);
    const auto text = [](const char* value) {
        return JSONValue::object({{"type", "text"}, {"text", value}});
    };
    const auto use = [](const char* id) {
        return JSONValue::object(
            {{"type", "tool_use"}, {"id", id}, {"name", "t"}, {"input", JSONValue::object()}});
    };
    EXPECT_EQ(*with.body.find("messages")->at(1)->find("content"),
              JSONValue::array({thinking("before text"), text("first"), use("tu_a"), text("second"),
                                thinking("one"), thinking("two"), use("tu_b"), text("x"),
                                thinking("between"), text("y"), use("tu_c")}));

    const AnthropicRequestBody without = AnthropicRequestBody::make(request, {}, nullptr);
    EXPECT_FALSE(without.injected);
    EXPECT_EQ(without.body.find("messages")->at(1)->find("content")->asArray()->size(), 7u);
}

TEST(AnthropicRequestBodyTest, RewritesResponseSchemas) {
    const struct {
        const char* label;
        const char* schema;
        const char* expected;
    } rows[] = {
        {"a property named like a bound",
         R"({"type":"object","properties":{"minimum":{"type":"number","minimum":0}},"additionalProperties":true})",
         R"({"type":"object","properties":{"minimum":{"type":"number"}},"additionalProperties":false})"},
        {"minItems 1 stays, 2 and 2.0 go",
         R"({"type":"array","items":[{"type":"array","minItems":1},{"type":"array","minItems":2},{"type":"array","minItems":2.0},{"minItems":1.5}]})",
         R"({"type":"array","items":[{"type":"array","minItems":1},{"type":"array"},{"type":"array"},{"minItems":1.5}]})"},
        {"every bound keyword",
         R"({"type":"string","minimum":1,"maximum":2,"exclusiveMinimum":0,"exclusiveMaximum":3,"multipleOf":1,"minLength":1,"maxLength":9,"maxItems":3,"uniqueItems":true,"minProperties":1,"maxProperties":2})",
         R"({"type":"string"})"},
        {"kept values are not rewritten",
         R"({"enum":[{"minimum":1}],"default":{"maxLength":2},"const":{"type":"object"},"required":["minimum"]})",
         R"({"enum":[{"minimum":1}],"default":{"maxLength":2},"const":{"type":"object"},"required":["minimum"]})"},
        {"nested object via anyOf", R"({"anyOf":[{"properties":{}},{}]})",
         R"({"anyOf":[{"properties":{},"additionalProperties":false},{}]})"},
        {"a scalar", "3", "3"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AnthropicRequestBody::structuredOutputSchema(JSONValue::parse(row.schema)),
                  JSONValue::parse(row.expected))
            << row.label;
}

} // namespace
} // namespace tarq::providers
