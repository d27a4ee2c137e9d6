#include "services/AppSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarq::services {
namespace {

AppSettings decoded(const std::string& text) {
    return decode<AppSettings>(JSONValue::parse(text));
}

TEST(AppSettingsTest, DefaultRecordRoundTripsWithoutOptionalKeys) {
    EXPECT_EQ(decoded("{}"), AppSettings{});
    const JSONValue stored = encode(AppSettings{});
    EXPECT_EQ(stored.serialized(),
              R"({"allowScreenContentToProvider":false,"appearance":"system",)"
              R"("backgroundAgentEnabled":false,"dailySpendLimitUSD":5.0,)"
              R"("defaultBudget":{"maxConcurrentTasks":4,"maxCostUSD":1.0,"maxSubprocessSeconds":300.0,)"
              R"("maxToolCalls":80,"maxTotalTokens":400000,"maxTurns":30,"maxWallSeconds":900.0},)"
              R"("defaultMode":"guided","notificationsEnabled":true,"onboardingCompleted":false,)"
              R"("pruneHistoryDaily":true,"retentionDays":90,"retentionNoticeSeen":false})");
    EXPECT_EQ(decode<AppSettings>(stored), AppSettings{});

    AppSettings chosen;
    chosen.defaultModel = ModelRef{ProviderID("openai"), "gpt-x"};
    EXPECT_EQ(decode<AppSettings>(encode(chosen)), chosen);
    AppSettings withVerifier = chosen;
    withVerifier.verifierModel = chosen.defaultModel;
    EXPECT_NE(withVerifier, chosen);
}

TEST(AppSettingsTest, StrictReadingFailsOnAnyBadField) {
    struct Case {
        const char* label;
        const char* json;
        bool fails;
    };
    const Case cases[] = {
        {"null keeps default", R"({"retentionDays":null})", false},
        {"string for integer", R"({"retentionDays":"30"})", true},
        {"unknown mode", R"({"defaultMode":"turbo"})", true},
        {"model without model", R"({"defaultModel":{"provider":"openai"}})", true},
        {"budget missing keys", R"({"defaultBudget":{"maxTurns":3}})", true},
        {"unknown key ignored", R"({"colour":"red","defaultMode":"review"})", false},
    };
    for (const auto& c : cases) {
        if (c.fails)
            EXPECT_THROW(decoded(c.json), DecodingError) << c.label;
        else
            EXPECT_NO_THROW(decoded(c.json)) << c.label;
    }
    AppSettings review;
    review.defaultMode = ExecutionMode::review;
    EXPECT_EQ(decoded(R"({"defaultMode":"review"})"), review);
}

TEST(AppSettingsTest, LenientReadingKeepsTheGoodFieldsAndNamesTheBadOnes) {
    std::vector<std::string> bad;
    const auto settings = AppSettings::decodeKeepingGoodFields(
        JSONValue::parse(R"({"dailySpendLimitUSD":0.5,"retentionDays":"30",)"
                         R"("defaultMode":"turbo","appearance":"dark"})"),
        bad);
    EXPECT_EQ(settings.dailySpendLimitUSD, 0.5);
    EXPECT_EQ(settings.appearance, "dark");
    EXPECT_EQ(settings.retentionDays, 90);
    EXPECT_EQ(settings.defaultMode, ExecutionMode::guided);
    EXPECT_EQ(bad, (std::vector<std::string>{"defaultMode", "retentionDays"}));
}

} // namespace
} // namespace tarq::services
