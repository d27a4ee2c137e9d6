#include "scheduler/LaunchAgentPlist.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarq::scheduler {
namespace {

namespace Plist = LaunchAgentPlist;

Plist::Configuration valid() {
    Plist::Configuration c;
    c.label = "tarqsys.automation.agent";
    c.programArguments = {"/usr/bin/tarq", "--agent"};
    return c;
}

TEST(LaunchAgentPlistTest, ValidationSentences) {
    struct Row {
        const char* label;
        std::function<void(Plist::Configuration&)> change;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"valid", [](auto&) {}, {}},
        {"one word label", [](auto& c) { c.label = "agent"; },
         {"label must be a reverse-DNS identifier such as tarqsys.automation.agent (got 'agent')"}},
        {"double dot", [](auto& c) { c.label = "a..b"; },
         {"label must be a reverse-DNS identifier such as tarqsys.automation.agent (got 'a..b')"}},
        {"bundle program, no arguments",
         [](auto& c) { c.bundleProgram = "Contents/MacOS/agent"; c.programArguments = {}; },
         {"programArguments is empty"}},
        {"bundle program escapes", [](auto& c) { c.bundleProgram = "a/../../b"; },
         {"bundleProgram must be a path relative to the app bundle without '..' (got 'a/../../b')"}},
        {"doubled slash is fine", [](auto& c) { c.bundleProgram = "a//b"; }, {}},
        {"bare command", [](auto& c) { c.programArguments = {"tarq"}; },
         {"programArguments[0] must be an absolute path when bundleProgram is not set (got 'tarq')"}},
        {"tilde log", [](auto& c) { c.standardOutPath = "~/log"; },
         {"standardOutPath must be an absolute path (launchd does not expand ~): '~/log'"}},
        {"throttle", [](auto& c) { c.throttleIntervalSeconds = 0; },
         {"throttleIntervalSeconds must be at least 1"}},
        {"environment keys", [](auto& c) { c.environment = {{"A=B", "1"}, {"", "2"}}; },
         {"environment key '' is not valid", "environment key 'A=B' is not valid"}},
        {"process type", [](auto& c) { c.processType = "background"; },
         {"processType must be Background, Standard, Adaptive or Interactive (got 'background')"}},
    };
    for (const auto& row : rows) {
        auto c = valid();
        row.change(c);
        EXPECT_EQ(Plist::problems(c), row.expected) << row.label;
    }
    auto bad = valid();
    bad.label = "x";
    bad.throttleIntervalSeconds = 0;
    try {
        Plist::xmlData(bad);
        FAIL();
    } catch (const Plist::ValidationError& error) {
        EXPECT_STREQ(error.what(),
                     "Invalid LaunchAgent configuration: label must be a reverse-DNS identifier such "
                     "as tarqsys.automation.agent (got 'x'); throttleIntervalSeconds must be at least 1");
    }
    EXPECT_EQ(Plist::plistName("not valid"), "not valid.plist");
}

TEST(LaunchAgentPlistTest, WritesXMLThatReadsBack) {
    test::TempDir temp;
    auto c = valid();
    c.keepAliveOnFailure = true;
    c.throttleIntervalSeconds = 30;
    c.environment = {{"TARQ_MODE", "agent & <more>"}};
    const auto file = temp / Plist::plistName(c.label);
    Plist::write(c, file);
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto read = Plist::parsePropertyList(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, Plist::propertyList(c));
    EXPECT_EQ(*read->find("KeepAlive"), JSONValue::object({{"SuccessfulExit", false}}));
    EXPECT_EQ(*read->find("ThrottleInterval"), JSONValue(30));
    EXPECT_EQ(read->find("StandardOutPath"), nullptr);
    EXPECT_TRUE(Plist::problemsInPlistAt(file).empty());
    c.keepAliveOnFailure = false;
    EXPECT_EQ(Plist::propertyList(c).find("KeepAlive"), nullptr);
}

// A binary list: {Label: <label>, KeepAlive: true}, one-byte offsets and refs.
std::string binaryList(const std::string& label) {
    std::string bytes = "bplist00";
    std::vector<std::size_t> offsets;
    offsets.push_back(bytes.size());
    bytes += std::string{char(0xD2), 1, 2, 3, 4};
    const auto ascii = [&](const std::string& text) {
        offsets.push_back(bytes.size());
        bytes += char(0x50 | text.size());
        bytes += text;
    };
    ascii("Label");
    ascii("KeepAlive");
    ascii(label);
    offsets.push_back(bytes.size());
    bytes += char(0x09);
    const std::size_t table = bytes.size();
    for (const auto offset : offsets)
        bytes += char(offset);
    std::string trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = char(offsets.size());
    trailer[31] = char(table);
    return bytes + trailer;
}

TEST(LaunchAgentPlistTest, LintsXMLAndBinaryLists) {
    test::TempDir temp;
    const auto lint = [&](const std::string& name, const std::string& contents) {
        return Plist::problemsInPlistAt(temp.write(name, contents));
    };
    const std::string keepAlive =
        "KeepAlive = true restarts the agent even after a deliberate clean exit; use "
        "SuccessfulExit = false";
    EXPECT_EQ(lint("a.b.plist", binaryList("a.b")),
              (std::vector<std::string>{"no program to run (ProgramArguments, Program or BundleProgram)",
                                        keepAlive}));
    EXPECT_EQ(lint("x.plist", binaryList("a.b")).front(), "file name must be a.b.plist");
    const std::string xml = R"(<?xml version="1.0"?><plist version="1.0"><dict>
        <key>Label</key><string>a.b</string><key>Program</key><string>/bin/x</string>
        <key>KeepAlive</key><true/></dict></plist>)";
    EXPECT_EQ(lint("a.b.plist", xml), std::vector<std::string>{keepAlive});
    EXPECT_EQ(lint("empty.plist", R"(<plist><dict><key>Label</key><string></string></dict></plist>)"),
              std::vector<std::string>{"Label is missing"});
    EXPECT_EQ(lint("j.plist", R"({"Label":"a.b"})"),
              std::vector<std::string>{"not a property list dictionary"});
    EXPECT_EQ(lint("cut.plist", binaryList("a.b").substr(0, 30)),
              std::vector<std::string>{"not a property list dictionary"});
    EXPECT_EQ(Plist::problemsInPlistAt(temp / "missing.plist"),
              std::vector<std::string>{"cannot read " + (temp / "missing.plist").string()});
}

} // namespace
} // namespace tarq::scheduler
