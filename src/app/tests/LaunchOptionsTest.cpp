#include "app/LaunchOptions.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarq::app {
namespace {

TEST(LaunchOptionsTest, OnlyTheExactArgumentStartsTheBackgroundAgent) {
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        bool agent;
    } cases[] = {
        {"alone", {"tarq", "--background-agent"}, true},
        {"after others", {"tarq", "-TARQSection", "runs", "--background-agent"}, true},
        {"as the program path", {"--background-agent"}, true},
        {"with a value", {"tarq", "--background-agent=1"}, false},
        {"other case", {"tarq", "--Background-Agent"}, false},
        {"single dash", {"tarq", "-background-agent"}, false},
        {"none", {"tarq"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(requestsBackgroundAgent(c.arguments), c.agent) << c.label;
}

TEST(LaunchOptionsTest, ReadsTypedPairsOverTheSettingsFile) {
    test::TempDir folder;
    const auto file = folder.write("tarq.conf", "[launch]\n# comment\nTARQSection = runs\nTARQUITest=YES\n"
                                                "TARQShotDelay=7\n");
    const auto options = LaunchOptions::fromCommandLine(
        {"tarq", "-TARQSection", "settings", "-TARQShotHold", "2.5", "-TARQSkipOnboarding", "true", "stray"},
        file);
    EXPECT_EQ(options.string("TARQSection"), "settings") << "the command line wins";
    EXPECT_TRUE(options.boolean("TARQUITest"));
    EXPECT_TRUE(options.boolean("TARQSkipOnboarding"));
    EXPECT_EQ(options.number("TARQShotHold"), 2.5);
    EXPECT_EQ(options.shotDelay(), 7);
    EXPECT_FALSE(options.string("stray"));
    EXPECT_FALSE(options.boolean("TARQMissing"));
    EXPECT_EQ(LaunchOptions::fromCommandLine({"tarq"}, folder / "absent.conf").values().size(), 0u);
}

TEST(LaunchOptionsTest, TypedReadsFollowTheDefaultsRules) {
    const LaunchOptions options({{"yes", std::string("yes")},
                                 {"one", 1.0},
                                 {"zero", 0.0},
                                 {"word", std::string("maybe")},
                                 {"numeric", std::string("4.5")},
                                 {"flag", true}});
    EXPECT_TRUE(options.boolean("yes"));
    EXPECT_TRUE(options.boolean("one"));
    EXPECT_FALSE(options.boolean("zero"));
    EXPECT_FALSE(options.boolean("word"));
    EXPECT_EQ(options.number("numeric"), 4.5) << "a numeric text counts as a number";
    EXPECT_FALSE(options.storedNumber("numeric")) << "but is not a stored number";
    EXPECT_EQ(options.string("one"), "1");
    EXPECT_EQ(options.string("flag"), "1");
}

TEST(LaunchOptionsTest, WindowSizeNeedsExactlyTwoNumbers) {
    const struct {
        const char* text;
        std::optional<std::pair<double, double>> size;
    } cases[] = {
        {"1280x800", std::pair{1280.0, 800.0}},
        {"1280X800", std::pair{1280.0, 800.0}},
        {"1280 x 800", std::nullopt},
        {"1x2x3", std::nullopt},
        {"1280xabcx800", std::pair{1280.0, 800.0}},
        {"x1280xx800x", std::pair{1280.0, 800.0}},
        {"1280", std::nullopt},
        {"0x800", std::nullopt},
    };
    for (const auto& c : cases) {
        const LaunchOptions options({{"TARQWindowSize", std::string(c.text)}});
        EXPECT_EQ(options.windowSize(), c.size) << c.text;
    }
    EXPECT_FALSE(LaunchOptions().windowSize());
}

TEST(LaunchOptionsTest, ShotDelayCountsOnlyAStoredNumber) {
    EXPECT_EQ(LaunchOptions().shotDelay(), 3);
    EXPECT_EQ(LaunchOptions({{"TARQShotDelay", std::string("1")}}).shotDelay(), 3) << "a text does not count";
    EXPECT_EQ(LaunchOptions({{"TARQShotDelay", 0.5}}).shotDelay(), 0.5);
    EXPECT_EQ(LaunchOptions({{"TARQShotDelay", -1.0}}).shotDelay(), 3) << "a negative delay is no delay";
}

} // namespace
} // namespace tarq::app
