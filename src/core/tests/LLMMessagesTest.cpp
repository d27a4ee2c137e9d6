#include "core/LLMMessages.h"
#include "core/LLMRequest.h"

#include "tests/support/Printers.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

namespace tarq {
namespace {

const LLMToolUse kUse{"call_1", "filesystem__read", JSONValue::object({{"path", "/tmp"}})};

TEST(LLMMessagesTest, TextAndToolUseViews) {
    const LLMMessage message{LLMRole::assistant,
                             {LLMContent::Text{"a"}, LLMContent::ToolUse{kUse},
                              LLMContent::ToolResult{"x", "ignored", false},
                              LLMContent::Text{"b"}}};
    EXPECT_EQ(message.text(), "ab");
    EXPECT_EQ(message.toolUses(), std::vector<LLMToolUse>{kUse});
    EXPECT_EQ(LLMMessage::user("hi"), (LLMMessage{LLMRole::user, {LLMContent::Text{"hi"}}}));
    EXPECT_EQ(LLMMessage{}.text(), "");
}

TEST(LLMMessagesTest, ToolNamesMapDotsToDoubleUnderscores) {
    EXPECT_EQ(LLMToolSpec::providerName("filesystem.read"), "filesystem__read");
    EXPECT_EQ(LLMToolSpec::toolID("filesystem__read"), "filesystem.read");
    EXPECT_EQ(LLMToolSpec::toolID(LLMToolSpec::providerName("my__tool.run")), "my.tool.run");
    EXPECT_EQ(LLMToolSpec::toolID("a___b"), "a._b");
}

TEST(LLMMessagesTest, StoredMessageShape) {
    const LLMMessage message{LLMRole::user,
                             {LLMContent::Text{"hi"}, LLMContent::ToolUse{kUse},
                              LLMContent::ToolResult{"call_1", "done", false},
                              LLMContent::Image{"AAAA", "image/png"}}};
    const JSONValue json = encode(message);
    EXPECT_EQ(json, JSONValue::parse(R"({"role":"user","content":[
        {"text":{"_0":"hi"}},
        {"toolUse":{"_0":{"id":"call_1","name":"filesystem__read","input":{"path":"/tmp"}}}},
        {"toolResult":{"toolUseID":"call_1","content":"done","isError":false}},
        {"image":{"base64":"AAAA","mediaType":"image/png"}}]})"));
    EXPECT_EQ(decode<LLMMessage>(json), message);
}

TEST(LLMMessagesTest, ReadingAUnionCountsOnlyCaseKeys) {
    EXPECT_EQ(decode<LLMContent>(JSONValue::parse(R"({"text":{"_0":"a"},"note":1})")),
              LLMContent(LLMContent::Text{"a"}));
    for (const char* text : {R"({"text":{"_0":"a"},"image":{"base64":"","mediaType":""}})", "{}"}) {
        const auto error =
            test::thrown<DecodingError>([&] { decode<LLMContent>(JSONValue::parse(text)); });
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->kind(), DecodingError::Kind::typeMismatch) << text;
        EXPECT_EQ(error->description(), "Invalid number of keys found, expected one.") << text;
    }
    EXPECT_THROW(
        decode<LLMContent>(JSONValue::parse(R"({"toolResult":{"toolUseID":"x","content":""}})")),
        DecodingError);
    EXPECT_THROW(decode<LLMToolChoice>(JSONValue::parse(R"({"auto":true})")), DecodingError);
}

TEST(LLMMessagesTest, ToolChoiceAndSpecForms) {
    EXPECT_EQ(encode(LLMToolChoice(LLMToolChoice::Required{})),
              JSONValue::parse(R"({"required":{}})"));
    EXPECT_EQ(encode(LLMToolChoice(LLMToolChoice::Tool{"x"})),
              JSONValue::parse(R"({"tool":{"name":"x"}})"));
    EXPECT_EQ(decode<LLMToolChoice>(JSONValue::parse(R"({"none":{"extra":1}})")),
              LLMToolChoice(LLMToolChoice::None{}));

    const LLMToolSpec spec{"fs__read", "Reads", JSONSchema::object({}, {}, false)};
    EXPECT_EQ(encode(spec), JSONValue::parse(R"({"name":"fs__read","description":"Reads",
        "inputSchema":{"type":"object","properties":{},"required":[],"additionalProperties":false}})"));
    EXPECT_EQ(decode<LLMToolSpec>(encode(spec)), spec);
}

TEST(LLMMessagesTest, StopReasonsReadOnlyTheirNames) {
    EXPECT_EQ(decode<LLMStopReason>(JSONValue("contentFilter")), LLMStopReason::contentFilter);
    EXPECT_THROW(decode<LLMStopReason>(JSONValue("end_turn")), DecodingError);
    EXPECT_THROW(decode<LLMRole>(JSONValue("system")), DecodingError);
}

} // namespace
} // namespace tarq
