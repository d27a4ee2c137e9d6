#include "features/runs/console/ConsoleBuffer.h"

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tarq::features::runs {
namespace {

const Date kT0 = Date::fromUnixSeconds(1'700'000'000);

std::vector<std::string> texts(const ConsoleBuffer& buffer) {
    std::vector<std::string> out;
    for (const auto& line : buffer.lines())
        out.push_back(line.text);
    return out;
}

TEST(ConsoleBufferTest, SplitsOnEveryLineBreakKeepingEmptyPieces) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"", {}},
        {"a\r\nb", {"a", "b"}},
        {"a\n", {"a", ""}},
        {"\n", {"", ""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\rb\vc\fd", {"a", "b", "c", "d"}},
        {"a\u0085b\u2028c\u2029d", {"a", "b", "c", "d"}},
        {"a\r\rb", {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        ConsoleBuffer buffer;
        buffer.append(c.text, Level::stdout, kT0);
        EXPECT_EQ(texts(buffer), c.lines) << c.text;
        EXPECT_EQ(buffer.nextID(), static_cast<std::int64_t>(c.lines.size()));
        for (std::size_t i = 0; i < buffer.lines().size(); ++i)
            EXPECT_EQ(buffer.lines()[i].id, static_cast<std::int64_t>(i));
    }
}

TEST(ConsoleBufferTest, CutsLinesLongerThanTheLimitInGraphemes) {
    ConsoleBuffer buffer;
    buffer.append(std::string(4001, 'x'), Level::stdout, kT0);
    buffer.append(std::string(4000, 'y'), Level::stdout, kT0);
    std::string emoji;
    for (int i = 0; i < 4000; ++i)
        emoji += "\U0001F600";
    buffer.append(emoji, Level::stdout, kT0);
    std::string accented;
    for (int i = 0; i < 4001; ++i)
        accented += "e\u0301";
    buffer.append(accented, Level::stdout, kT0);

    const auto& lines = buffer.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, std::string(4000, 'x') + " \u2026 [line cut]");
    EXPECT_EQ(lines[1].text, std::string(4000, 'y'));
    EXPECT_EQ(lines[2].text, emoji);
    EXPECT_EQ(lines[3].text, accented.substr(0, 4000 * 3) + " \u2026 [line cut]");
}

TEST(ConsoleBufferTest, InsertsAnEarlierLineAfterEveryLineWithAnEarlierOrEqualTime) {
    ConsoleBuffer buffer;
    buffer.append("a", Level::info, kT0);
    buffer.append("b", Level::info, kT0.addingSeconds(1));
    buffer.append("c", Level::info, kT0.addingSeconds(2));
    buffer.append("late", Level::info, kT0.addingSeconds(1));
    buffer.append("same", Level::info, kT0.addingSeconds(2));
    EXPECT_EQ(texts(buffer), (std::vector<std::string>{"a", "b", "late", "c", "same"}));
    EXPECT_EQ(buffer.lines()[2].id, 3);
}

TEST(ConsoleBufferTest, TrimsToCapacityCountsDropsAndNeverReusesIds) {
    ConsoleBuffer buffer(3);
    for (int i = 0; i < 5; ++i)
        buffer.append(std::to_string(i), Level::info, kT0);
    EXPECT_EQ(texts(buffer), (std::vector<std::string>{"2", "3", "4"}));
    EXPECT_EQ(buffer.dropped(), 2);
    buffer.clear();
    EXPECT_TRUE(buffer.lines().empty());
    EXPECT_EQ(buffer.dropped(), 0);
    buffer.append("next", Level::info, kT0);
    EXPECT_EQ(buffer.lines().front().id, 5);

    // A text of several lines trims once all its pieces are in.
    ConsoleBuffer small(2);
    small.append("a\nb\nc\nd", Level::info, kT0);
    EXPECT_EQ(texts(small), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(small.dropped(), 2);

    for (int capacity : {0, -5}) {
        ConsoleBuffer one(capacity);
        EXPECT_EQ(one.capacity(), 1);
        one.append("x\ny", Level::info, kT0);
        EXPECT_EQ(texts(one), std::vector<std::string>{"y"});
    }
}

TEST(ConsoleBufferTest, VisibleFiltersByLevelAndReturnsTheLinesThemselvesForAll) {
    ConsoleBuffer buffer;
    buffer.append("out", Level::stdout, kT0);
    buffer.append("err", Level::stderr, kT0);
    std::vector<ConsoleLine> scratch;
    EXPECT_EQ(buffer.visible(LevelSet::all(), scratch).data(), buffer.lines().data());
    EXPECT_TRUE(buffer.visible(LevelSet()).empty());
    const auto errors = buffer.visible(LevelSet::of({Level::stderr}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "err");
}

TEST(ConsoleBufferTest, SearchIgnoresCaseAndDiacriticsAndHiddenLevels) {
    ConsoleBuffer buffer;
    buffer.append("CAFÉ au lait", Level::stdout, kT0);  // 0
    buffer.append("an error here", Level::stderr, kT0); // 1
    buffer.append("Straße", Level::stdout, kT0);        // 2
    buffer.append("plain words", Level::info, kT0);     // 3
    buffer.append("ÉCOLE", Level::stdout, kT0);         // 4
    struct Case {
        std::string query;
        std::vector<std::int64_t> ids;
    };
    const std::vector<Case> cases{
        {"cafe", {0}},  {"ERROR", {1}},   {"  ", {}},        {"", {}},
        {"café", {0}},  {"STRASSE", {2}}, {"\terror ", {1}}, {"e", {0, 1, 2, 4}},
        {"école", {4}}, {"ecol", {4}},    {"nothing", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buffer.search(c.query, LevelSet::all()), c.ids) << c.query;
    EXPECT_TRUE(buffer.search("error", LevelSet::of({Level::stdout})).empty());
}

TEST(ConsoleBufferTest, AsciiQueriesFindEveryCandidateOfEitherCase) {
    struct Case {
        std::string query;
        std::string text;
        bool found;
    };
    const std::vector<Case> cases{
        {"ab", "aAaAb", true},       // the match starts at an upper-case candidate after lower ones
        {"xyz", "XxXyZ", true},      //   and after both kinds of near miss
        {"line", "LINE", true},      {"line", "lin", false},  {"q", "abc", false},
        {"b", "aaab", true},         // at the last possible start
        {"9:", "log 19:20", true},   // a first byte without case
        {"cafe", "un CAFÉ", true},   // no byte match: the fold finds it
        {"cafe", "un CAFEÃ©", true},
        {"uber", "plain text", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConsoleMatcher::make(c.query)->matches(c.text), c.found) << c.query << " in " << c.text;
}

TEST(ConsoleBufferTest, ABatchKeepsTheSameLinesAsOneLineAtATime) {
    std::vector<ConsoleEntry> entries;
    for (int i = 0; i < 50; ++i) // out of order now and then
        entries.push_back({"line " + std::to_string(i), Level::stdout, kT0.addingSeconds(i % 7 == 0 ? i - 20 : i)});
    ConsoleBuffer batch(8);
    batch.append(entries);
    ConsoleBuffer single(8);
    for (const auto& entry : entries)
        single.append(entry.text, entry.level, entry.time);
    EXPECT_EQ(batch.lines(), single.lines());
    EXPECT_EQ(batch.dropped(), 42);
    EXPECT_EQ(single.dropped(), 42);
}

TEST(ConsoleBufferTest, MatcherRangesPointIntoTheOriginalText) {
    const auto matcher = ConsoleMatcher::make("cafe");
    ASSERT_TRUE(matcher);
    const std::string text = "CAFÉ and café";
    const auto ranges = matcher->ranges(text);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(text.substr(ranges[0].first, ranges[0].second - ranges[0].first), "CAFÉ");
    EXPECT_EQ(text.substr(ranges[1].first, ranges[1].second - ranges[1].first), "café");
    EXPECT_FALSE(ConsoleMatcher::make(" \t "));
}

// The timestamp and two rendered lines of one instant, in the zone the
// environment names (the test hands the child TZ, which this process may not
// add while other threads read the environment).
TARQ_CHILD_BODY(renderedLines) {
    // 2023-11-14 14:03:07.042 UTC; the millisecond part is truncated.
    const Date time = Date::fromUnixSeconds(1699970587.0429);
    std::printf("%s\n%s\n%s\n", ConsoleBuffer::timestamp(time).c_str(),
                ConsoleBuffer::render({0, time, Level::info, ""}).c_str(),
                ConsoleBuffer::render({0, time, Level::verification, "ok"}).c_str());
    return 0;
}

TEST(ConsoleBufferTest, RendersTimestampAndPaddedTag) {
    const auto child = tarq::test::runChild("renderedLines", {{"TZ", "UTC"}});
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.output, "14:03:07.042\n14:03:07.042  INFO    \n14:03:07.042  VERIFY  ok\n");
}

TEST(ConsoleBufferTest, LevelsKeepTheirOrderNamesAndTags) {
    EXPECT_EQ(allLevels().front(), Level::status);
    EXPECT_EQ(allLevels().back(), Level::info);
    EXPECT_EQ(levelTag(Level::reasoning), "THINK");
    EXPECT_EQ(levelNamed("stderr"), Level::stderr);
    EXPECT_EQ(levelNamed("warning"), std::nullopt);
    EXPECT_EQ(LevelSet::all().size(), 12);
}

} // namespace
} // namespace tarq::features::runs
