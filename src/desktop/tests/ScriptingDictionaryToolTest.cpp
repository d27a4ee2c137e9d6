#include "desktop/ScriptingDictionaryTool.h"

#include "desktop/tests/FakeHost.h"

#include "core/ToolError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarq::desktop {
namespace {

std::string repeat(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

TEST(SdefParserTest, SummarisesWithinItsBounds) {
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE dictionary SYSTEM \"file://localhost/nope.dtd\">\n"
        "<dictionary><suite name=\"Hidden\" hidden=\"yes\">" +
        repeat("<command name=\"c\"/>", 61) +
        "<command name=\"secret\" hidden=\"yes\"/>"
        "<command name=\"many\" description=\"" + std::string(201, 'd') + "\">" +
        repeat("<parameter name=\"p\" optional=\"yes\"/>", 25) +
        "<direct-parameter type=\"file\" optional=\"yes\"/><result type=\"text\"/></command>"
        "<class-extension extends=\"application\">" + repeat("<element type=\"window\"/>", 41) +
        "<property name=\"plain\"><type type=\"text\" list=\"yes\"/></property>"
        "<property name=\"typed\" type=\"integer\" access=\"r\"><type type=\"text\"/></property>"
        "</class-extension>"
        "<enumeration name=\"e\"><enumerator name=\"a\"/><enumerator/></enumeration>"
        "</suite></dictionary>";
    const auto summary = SdefParser::parse(xml, 60);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->commandCount, 62);
    EXPECT_EQ(summary->classCount, 1);
    EXPECT_TRUE(summary->truncated);
    ASSERT_EQ(summary->suites.size(), 1u);
    const JSONValue& suite = summary->suites[0];
    EXPECT_EQ(*suite.find("name"), JSONValue("Hidden"));
    EXPECT_EQ(suite.find("commands")->asArray()->size(), 60u);
    const JSONValue& klass = *suite.find("classes");
    const JSONValue& extension = (*klass.asArray())[0];
    EXPECT_EQ(*extension.find("name"), JSONValue("application"));
    EXPECT_EQ(extension.find("elements")->asArray()->size(), 40u);
    EXPECT_EQ(*extension.findAtPath("properties.0.type"), JSONValue("list of text"));
    EXPECT_EQ(*extension.findAtPath("properties.1.type"), JSONValue("integer"));
    EXPECT_EQ(*suite.findAtPath("enumerations.0.values"), JSONValue::array({"a"}));

    // The command past the 60 kept is counted; its own bounds still apply when kept.
    const auto small = SdefParser::parse(
        "<dictionary><suite name=\"s\"><command name=\"many\" description=\"" +
            std::string(201, 'd') + "\">" +
            repeat("<parameter name=\"p\" optional=\"yes\"/>", 25) +
            "<direct-parameter type=\"file\" optional=\"yes\"/><result type=\"text\"/></command>"
            "</suite></dictionary>",
        60);
    ASSERT_TRUE(small);
    const JSONValue& command = (*small->suites[0].find("commands")->asArray())[0];
    EXPECT_EQ(command.find("parameters")->asArray()->size(), 24u);
    EXPECT_EQ(*command.find("description"), JSONValue(std::string(200, 'd') + "\u2026"));
    EXPECT_EQ(*command.find("directParameter"),
              JSONValue::object({{"type", "file"}, {"optional", true}}));
    EXPECT_EQ(*command.find("result"), JSONValue("text"));
    EXPECT_TRUE(small->truncated);

    EXPECT_FALSE(SdefParser::parse("<dictionary><suite>", 60));
    EXPECT_FALSE(SdefParser::parse("", 60));
}

TEST(SdefParserTest, ExpandsNoEntitiesAndLoadsNothing) {
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">"
        "<!ENTITY y \"expanded\">]>\n"
        "<dictionary><suite name=\"&y;\" description=\"&x;\"/></dictionary>";
    const auto summary = SdefParser::parse(xml, 60);
    if (!summary)
        return; // refusing the document is as good
    const auto text = JSONValue(summary->suites).serialized();
    EXPECT_EQ(text.find("root:"), std::string::npos);
}

TEST(ScriptingDictionaryToolTest, ResolvesRunsTheHostAndReportsFailures) {
    tarq::test::TempDir home;
    const auto entry = home.write("applications/org.example.Editor.desktop",
                                  "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\n");
    const AppResolver resolver({(home / "applications").string()},
                               [] { return std::vector<WindowOwner>{}; });
    test::FakeHost sdef("sdef");
    ScriptingDictionaryTool tool(resolver, {"", "", sdef.path().string()});
    ToolExecutionContext context;
    context.workingDirectory = home.path().string();

    const auto input = [](JSONValue arguments) { return ToolInput{std::move(arguments), false, {}}; };
    const auto message = [&](JSONValue arguments) {
        try {
            tool.execute(input(std::move(arguments)), context);
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("succeeded");
    };

    sdef.replay("<dictionary><suite name=\"Standard\"><command name=\"open\"/></suite></dictionary>");
    const auto result =
        tool.execute(input(JSONValue::object({{"bundleID", "ORG.EXAMPLE.EDITOR"}})), context);
    EXPECT_EQ(result.summary, "org.example.Editor: 1 suites, 1 commands, 0 classes");
    EXPECT_EQ(sdef.argv(), std::vector<std::string>{entry.string()});
    EXPECT_TRUE(result.untrusted);
    EXPECT_EQ(tool.requirements(input(JSONValue::object({{"path", "applications/org.example.Editor.desktop"},
                                                         {"bundleID", "not valid!"}})),
                                context)
                  .capabilities,
              std::vector<Capability>{Capability::FileRead{entry.string()}});

    EXPECT_EQ(message(JSONValue::object()), "bundleID or path is required");
    EXPECT_EQ(message(JSONValue::object({{"path", "x.DESKTOP"}})),
              "path must be an application entry (.desktop)");
    EXPECT_EQ(message(JSONValue::object({{"bundleID", "org.none"}})),
              "No installed application has the bundle identifier org.none");
    EXPECT_EQ(message(JSONValue::object({{"path", "gone.desktop"}})),
              "No application at " + (home / "gone.desktop").string());
    sdef.replay("", "", 1);
    EXPECT_EQ(message(JSONValue::object({{"bundleID", "org.example.Editor"}})),
              "org.example.Editor has no scripting dictionary: it cannot be driven with "
              "AppleScript or JXA beyond the standard open/quit events. Use the accessibility "
              "tools instead.");
    sdef.replay("<dictionary>");
    EXPECT_EQ(message(JSONValue::object({{"bundleID", "org.example.Editor"}})),
              "The scripting definition of org.example.Editor could not be parsed");
    sdef.replay("<dictionary/>");
    EXPECT_EQ(message(JSONValue::object({{"bundleID", "org.example.Editor"}})),
              "org.example.Editor publishes an empty scripting dictionary");
}

} // namespace
} // namespace tarq::desktop
