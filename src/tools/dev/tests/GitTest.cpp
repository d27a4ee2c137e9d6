#include "tools/dev/Git.h"

#include "tools/dev/tests/DevToolTestSupport.h"

#include "core/ToolError.h"
#include "tests/support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarq::tools::dev {
namespace {

using support::member;
using ::testing::ElementsAre;

TEST(GitTest, ChecksRevisionTexts) {
    for (const std::string& ok : std::vector<std::string>{"main", "a..b", "main..feature", "v1.2.3", "origin/main", "HEAD~3",
                                 "HEAD@{2}", std::string(250, 'a')})
        EXPECT_NO_THROW(Git::checkRef(ok, "ref")) << ok;
    for (const std::string& bad : std::vector<std::string>{"", "-x", "--output=/tmp/x", "@{1}", "a b", std::string(251, 'a')}) {
        EXPECT_EQ(test::thrown<ToolError>([&] { Git::checkRef(bad, "range"); }),
                  ToolError::invalidInput("range is not a valid git revision or name"))
            << bad;
    }
}

TEST(GitTest, ReadsTheStatusListing) {
    using namespace std::string_literals;
    const auto listing =
        "# branch.oid (initial)\0# branch.head main\0# branch.upstream origin/main\0"
        "# branch.ab +2 -0\0"
        "2 R. N... 100644 100644 100644 abc def R100 new name.txt\0old.txt\0"
        "1 .M N... 100644 100644 100644 abc def work.txt\0"
        "1 MM N... 100644 100644 100644 abc def both.txt\0"
        "1 A. N... 000000 100644 100644 000 def added.txt\0"
        "u UU N... 100644 100644 100644 100644 a b c conflict.txt\0"
        "? with space.txt\0! ignored.txt\0"s;
    const auto status = JSONValue(Git::parseStatus(listing));
    EXPECT_EQ(member(status, "oid"), JSONValue());
    EXPECT_EQ(member(status, "branch"), JSONValue("main"));
    EXPECT_EQ(member(status, "upstream"), JSONValue("origin/main"));
    EXPECT_EQ(member(status, "ahead"), JSONValue(2));
    EXPECT_EQ(member(status, "behind"), JSONValue(0));
    EXPECT_EQ(member(status, "clean"), JSONValue(false));
    EXPECT_EQ(member(status, "staged"),
              JSONValue::array({JSONValue::object({{"path", "new name.txt"},
                                                   {"status", "renamed"},
                                                   {"originalPath", "old.txt"}}),
                                JSONValue::object({{"path", "both.txt"}, {"status", "modified"}}),
                                JSONValue::object({{"path", "added.txt"}, {"status", "added"}})}));
    EXPECT_EQ(member(status, "unstaged"),
              JSONValue::array({JSONValue::object({{"path", "work.txt"}, {"status", "modified"}}),
                                JSONValue::object({{"path", "both.txt"}, {"status", "modified"}})}));
    EXPECT_EQ(member(status, "conflicted"),
              JSONValue::array({JSONValue::object({{"path", "conflict.txt"}, {"status", "UU"}})}));
    EXPECT_EQ(member(status, "untracked"), JSONValue::array({"with space.txt"}));

    const auto detached = JSONValue(Git::parseStatus("# branch.oid abc\0# branch.head (detached)\0"s));
    EXPECT_EQ(member(detached, "branch"), JSONValue());
    EXPECT_EQ(member(detached, "oid"), JSONValue("abc"));

    const auto empty = JSONValue(Git::parseStatus(""));
    EXPECT_EQ(member(empty, "clean"), JSONValue(true));
    EXPECT_EQ(member(empty, "ahead"), JSONValue(0));
    EXPECT_EQ(member(empty, "branch"), JSONValue());

    const auto onlyConflict =
        JSONValue(Git::parseStatus("u UU N... 100644 100644 100644 100644 a b c c.txt\0"s));
    EXPECT_EQ(member(onlyConflict, "clean"), JSONValue(false));
}

TEST(GitTest, BuildsDiffArgumentsWithPathsInsideTheRepository) {
    support::ToolHarness harness;
    const auto repo = harness.work().string() + "/repo";
    const auto args = [&](JSONValue arguments) {
        return Git::diffArguments(ToolInput{std::move(arguments)}, repo, {"diff"});
    };
    EXPECT_THAT(args(JSONValue::object({{"paths", JSONValue::array({"src/a.c", 7, "."})}})),
                ElementsAre("diff", "--", repo + "/src/a.c", repo));
    EXPECT_THAT(args(JSONValue::object({{"staged", true}})), ElementsAre("diff", "--staged"));
    EXPECT_THAT(args(JSONValue::object({{"range", "main..feature"}})),
                ElementsAre("diff", "main..feature"));
    const std::vector<std::pair<JSONValue, ToolError>> refused{
        {JSONValue::object({{"staged", true}, {"range", "-bad"}}),
         ToolError::invalidInput("give staged or range, not both")},
        {JSONValue::object({{"range", "-bad"}}),
         ToolError::invalidInput("range is not a valid git revision or name")},
        {JSONValue::object({{"paths", JSONValue::array({"src/../../x"})}}),
         ToolError::invalidInput(harness.work().string() + "/x is outside the repository")},
    };
    for (const auto& [arguments, error] : refused)
        EXPECT_EQ(test::thrown<ToolError>([&] { args(arguments); }), error) << arguments.serialized();
}

TEST(GitTest, RunsGitConfinedWithoutNetworkAndWithoutOptionalLocksWhenReading) {
    ToolExecutionContext context;
    context.timeoutSeconds = 42;
    const auto reading = Git::spec("/repo", {"status"}, context, {}, 100);
    EXPECT_EQ(reading.executable, "/usr/bin/git");
    EXPECT_THAT(reading.arguments, ElementsAre("-c", "core.fsmonitor=false", "-c", "core.quotepath=false", "-c",
                                               "color.ui=false", "-C", "/repo", "status"));
    EXPECT_EQ(reading.environment.at("GIT_OPTIONAL_LOCKS"), "0");
    EXPECT_EQ(reading.environment.at("GIT_TERMINAL_PROMPT"), "0");
    EXPECT_EQ(reading.timeoutSeconds, 42);
    ASSERT_TRUE(reading.confinement);
    EXPECT_FALSE(reading.confinement->allowsNetwork);
    const auto writing = Git::spec("/repo", {"add"}, context, {"/"}, 100);
    EXPECT_FALSE(writing.environment.contains("GIT_OPTIONAL_LOCKS"));
    EXPECT_FALSE(writing.confinement->allowsNetwork);
}

// Every driver the listing names, whatever its name holds, once and in order.
TEST(GitTest, SwitchesOffEveryFilterDriverTheConfigurationNames) {
    using namespace std::string_literals;
    const auto listing =
        "filter.lfs.clean\ngit-lfs clean -- %f\0filter.lfs.process\ngit-lfs filter-process\0"
        "filter.a.b c=d.smudge\nx\0filter..clean\ny\0filter.lfs.required\ntrue\0"s;
    std::map<std::string, std::string> expected{{"GIT_CONFIG_COUNT", "12"}};
    std::size_t index = 0;
    for (const auto* driver : {"lfs", "a.b c=d", ""}) {
        for (const auto* variable : {"clean", "smudge", "process", "required"}) {
            const auto number = std::to_string(index++);
            expected["GIT_CONFIG_KEY_" + number] = "filter."s + driver + "." + variable;
            expected["GIT_CONFIG_VALUE_" + number] = variable == "required"s ? "false" : "";
        }
    }
    EXPECT_EQ(Git::filterOverrides(listing), expected);
    EXPECT_EQ(Git::filterOverrides(""), (std::map<std::string, std::string>{}));
}

} // namespace
} // namespace tarq::tools::dev
