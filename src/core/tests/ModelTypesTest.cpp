#include "core/ModelTypes.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

namespace tarq {
namespace {

TEST(ModelTypesTest, ProviderNamesAndDisplayStrings) {
    struct Row {
        std::string id;
        std::string displayName;
    };
    for (const Row& row : std::vector<Row>{{"anthropic", "Anthropic"},
                                           {"openai", "OpenAI"},
                                           {"openrouter", "OpenRouter"},
                                           {"OpenAI", "OpenAI"},
                                           {"local-llm", "local-llm"}}) {
        EXPECT_EQ(ProviderID{row.id}.displayName(), row.displayName) << row.id;
    }
    EXPECT_NE(ProviderID{"OpenAI"}, ProviderID::openai());
    EXPECT_EQ(ProviderID::all(),
              (std::vector<ProviderID>{ProviderID::anthropic(), ProviderID::openai(),
                                       ProviderID::openrouter()}));
    EXPECT_EQ((ModelRef{{"local-llm"}, "m1"}).displayString(), "local-llm \u00B7 m1");
    EXPECT_EQ((ModelRef{ProviderID::openrouter(), ""}).displayString(), "OpenRouter \u00B7 ");
}

TEST(ModelTypesTest, ModelRefIsAnObjectWithABareProvider) {
    const ModelRef ref{{"local-llm"}, "m1"};
    EXPECT_EQ(encode(ref), JSONValue::parse(R"({"provider":"local-llm","model":"m1"})"));
    EXPECT_EQ(decode<ModelRef>(JSONValue::parse(R"({"provider":"openai","model":"x","y":1})")),
              (ModelRef{ProviderID::openai(), "x"}));
    EXPECT_THROW(decode<ModelRef>(JSONValue::parse(R"({"provider":"openai"})")), DecodingError);
}

TEST(ModelTypesTest, ModelInfoLeavesOutUnknownLimitsAndNeedsItsDisplayName) {
    const ModelInfo info =
        ModelInfo::make("m1", ProviderID::anthropic(), std::nullopt, true, false, true, "registry");
    EXPECT_EQ(info.displayName, "m1");
    const JSONValue json = encode(info);
    EXPECT_EQ(json, JSONValue::parse(R"({"id":"m1","provider":"anthropic","displayName":"m1",
        "supportsTools":true,"supportsVision":false,"supportsStructuredOutput":true,
        "source":"registry"})"));
    EXPECT_EQ(decode<ModelInfo>(json), info);

    ModelInfo priced = info;
    priced.contextWindow = 200000;
    priced.inputPricePerMTok = 3.0;
    EXPECT_EQ(decode<ModelInfo>(encode(priced)), priced);
    EXPECT_EQ(*encode(priced).find("contextWindow"), JSONValue(200000));

    JSONValue withoutName = json;
    withoutName.remove("displayName");
    EXPECT_THROW(decode<ModelInfo>(withoutName), DecodingError);

    ModelInfo fromAPI = info;
    fromAPI.source = "api";
    EXPECT_NE(fromAPI, info);
}

} // namespace
} // namespace tarq
