#include "desktop/ScriptRunTool.h"

#include "desktop/tests/FakeHost.h"

#include "core/ToolError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tarq::desktop {
namespace {

const AppResolver& noApplications() {
    static const AppResolver resolver({}, [] { return std::vector<WindowOwner>{}; });
    return resolver;
}

ToolInput script(const std::string& text, std::vector<std::string> targets = {},
                 bool dryRun = false) {
    JSONValue::Array list(targets.begin(), targets.end());
    return {JSONValue::object({{"script", text}, {"targets", JSONValue(list)}}), dryRun, {}};
}

TEST(ScriptRunToolTest, PlansCapabilitiesTierAndSummary) {
    ScriptRunTool tool(ScriptLanguage::applescript, noApplications());
    auto plan = tool.plan(script("return 1 + 1\n\nreturn the clipboard"));
    EXPECT_EQ(plan.requirements.capabilities,
              (std::vector<Capability>{Capability::ScriptRuntime{"applescript"},
                                       Capability::ClipboardRead{}}));
    EXPECT_EQ(plan.requirements.tier, ApprovalTier::reversibleWrite);
    EXPECT_EQ(plan.requirements.summary, "Run a 2-line AppleScript script that addresses no application");

    plan = tool.plan(script("tell application id \"a.b\"\ndo shell script \"ls\"\nend tell",
                            {"a.b", "A.B"}));
    EXPECT_EQ(plan.requirements.capabilities,
              (std::vector<Capability>{Capability::ScriptRuntime{"applescript"},
                                       Capability::AppAutomation{"a.b"},
                                       Capability::ScriptRuntime{"bash"}}));
    EXPECT_EQ(plan.requirements.tier, ApprovalTier::consequential);
    EXPECT_EQ(plan.requirements.summary, "Run a 3-line AppleScript script that controls a.b and "
                                         "can run shell commands or native code");

    ScriptRunTool jxa(ScriptLanguage::jxa, noApplications());
    plan = jxa.plan(script("var app = Application.currentApplication()\napp.displayDialog('x')"));
    EXPECT_EQ(plan.requirements.tier, ApprovalTier::consequential);
    EXPECT_EQ(plan.requirements.capabilities.back(), Capability(Capability::ScriptRuntime{"bash"}));

    EXPECT_THROW(tool.plan(script(" \n")), ToolError);
    try {
        tool.plan(script(std::string(1'000'001, 'a')));
        FAIL();
    } catch (const ToolError& error) {
        EXPECT_STREQ(error.what(), "script is larger than 1 MB");
    }
}

struct ScriptRunToolHostTest : ::testing::Test {
    test::FakeHost osascript{"osascript"};
    test::FakeHost osacompile{"osacompile"};
    ScriptHosts hosts() const {
        return {osascript.path().string(), osacompile.path().string(), "/nonexistent/sdef"};
    }
    ToolExecutionContext context;
};

TEST_F(ScriptRunToolHostTest, RunsAppleScriptAndParsesItsResult) {
    ScriptRunTool tool(ScriptLanguage::applescript, noApplications(), hosts());
    osascript.replay("{1, \"two\", {a:true}}\n", "note\n");
    const ToolResult result = tool.execute(script("return {1, \"two\", {a:true}}"), context);
    EXPECT_EQ(osascript.argv(), std::vector<std::string>{"-ss"});
    EXPECT_EQ(osascript.stdinText(), "return {1, \"two\", {a:true}}");
    ASSERT_EQ(result.status, ToolStatus::succeeded);
    EXPECT_EQ(*result.output.find("value"), JSONValue::parse(R"([1, "two", {"a": true}])"));
    EXPECT_EQ(*result.output.find("parsed"), JSONValue(true));
    EXPECT_EQ(*result.output.find("stderr"), JSONValue("note"));
    EXPECT_TRUE(result.untrusted);
    EXPECT_EQ(result.summary.rfind("AppleScript finished in ", 0), 0u);

    osascript.replay("application \"Finder\"\n");
    auto unparsed = tool.execute(script("return 1"), context);
    EXPECT_EQ(*unparsed.output.find("value"), JSONValue());
    EXPECT_EQ(*unparsed.output.find("result"), JSONValue("application \"Finder\""));

    osascript.replay("");
    EXPECT_TRUE(tool.execute(script("return"), context).summary.ends_with(" with no result"));

    osascript.replay(std::string(200'001, 'x'));
    const auto cut = tool.execute(script("return 1"), context);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(*cut.output.find("parsed"), JSONValue(false));
}

TEST_F(ScriptRunToolHostTest, ReportsFailuresTimeoutsAndTheMissingHost) {
    ScriptRunTool tool(ScriptLanguage::applescript, noApplications(), hosts());
    osascript.replay("", "0:3: syntax error: Expected expression. (-2741)\n", 1);
    auto result = tool.execute(script("1 +"), context);
    EXPECT_EQ(result.status, ToolStatus::failed);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->code, "syntax_error");
    EXPECT_EQ(result.failure->message, "Syntax error at line 1, column 1: Expected expression.");

    osascript.replay("", "", 0, 5);
    context.timeoutSeconds = 0.3;
    try {
        tool.execute(script("delay 5"), context);
        FAIL() << "no time-out";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.status(), ToolStatus::timedOut);
    }

    ScriptRunTool missing(ScriptLanguage::applescript, noApplications());
    try {
        missing.execute(script("return 1"), {});
        FAIL() << "ran without a host";
    } catch (const ToolError& error) {
        EXPECT_STREQ(error.what(), "/usr/bin/osascript is not available on this computer");
    }
}

TEST_F(ScriptRunToolHostTest, DryRunLaunchesNothing) {
    ScriptRunTool tool(ScriptLanguage::jxa, noApplications(), hosts());
    const auto result = tool.execute(script("Path('/x')", {}, true), context);
    EXPECT_EQ(result.status, ToolStatus::simulated);
    EXPECT_EQ(*result.output.find("usesShell"), JSONValue(true));
    EXPECT_EQ(result.summary.rfind("Would: Run a 1-line JavaScript for Automation script", 0), 0u);
}

TEST_F(ScriptRunToolHostTest, JXASyntaxErrorsAreLocatedByTheCompiler) {
    ScriptRunTool tool(ScriptLanguage::jxa, noApplications(), hosts());
    osascript.replay(R"J({"ok":false,"name":"SyntaxError","message":"Unexpected token","line":null,"column":null,"errorNumber":null})J");
    osacompile.replay("", "script: Error on line 2: SyntaxError: Unexpected token\n", 1);
    auto result = tool.execute(script("1\n)"), context);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->code, "syntax_error");
    EXPECT_EQ(result.failure->message, "Syntax error at line 2: SyntaxError: Unexpected token");
    EXPECT_EQ(osacompile.stdinText(), "1\n)");
    const auto argv = osacompile.argv();
    ASSERT_EQ(argv.size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(argv[3])) << "the compile check leaves no file";

    osacompile.replay("", "", 0);
    result = tool.execute(script("eval_free()"), context);
    EXPECT_EQ(result.failure->code, "script_error");

    osascript.replay(R"J({"ok":true,"value":{"a":1},"serializable":true,"display":"{a:1}","type":"object"})J");
    result = tool.execute(script("({a: 1})"), context);
    EXPECT_EQ(*result.output.find("value"), JSONValue::parse(R"({"a":1})"));
    EXPECT_EQ(*result.output.find("result"), JSONValue("{a:1}"));
    EXPECT_EQ(osascript.argv(), (std::vector<std::string>{"-l", "JavaScript"}));
    EXPECT_EQ(osascript.stdinText(), ScriptRunTool::jxaEnvelope("({a: 1})"));
}

// The envelope is real JavaScript: run it under jsc with a stand-in for the
// scripting bridge's display strings.
std::optional<JSONValue> runEnvelope(const std::string& source) {
    if (!std::filesystem::exists("/usr/bin/jsc"))
        return std::nullopt;
    tarq::test::TempDir folder;
    const auto file = folder.write(
        "envelope.js", "var Automation = { getDisplayString: function (v) { return '<' + String(v) + '>'; } };\n"
                       "run = undefined; // the shell's own run(file), which osascript lacks\n"
                       "print(" + ScriptRunTool::jxaEnvelope(source) + ");\n");
    std::string out;
    if (FILE* pipe = ::popen(("/usr/bin/jsc " + file.string() + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        ::pclose(pipe);
    }
    try {
        return JSONValue::parse(out);
    } catch (const std::exception&) {
        ADD_FAILURE() << "jsc printed: " << out;
        return JSONValue();
    }
}

TEST(ScriptRunToolEnvelopeTest, RunsUnderJsc) {
    if (!std::filesystem::exists("/usr/bin/jsc"))
        GTEST_SKIP() << "jsc is not installed";
    EXPECT_EQ(*runEnvelope("var o = {a: [1, 'x']}; o"),
              JSONValue::parse(R"J({"ok":true,"value":{"a":[1,"x"]},"serializable":true,"display":"<[object Object]>","type":"object"})J"));
    EXPECT_EQ(*runEnvelope("function run(argv) { return argv.length + 42; }\n'ignored'"),
              JSONValue::parse(R"J({"ok":true,"value":42,"serializable":true,"display":"<42>","type":"number"})J"));
    EXPECT_EQ(*runEnvelope("undefined"),
              JSONValue::parse(R"J({"ok":true,"value":null,"serializable":false,"display":"<undefined>","type":"undefined"})J"));
    const auto thrown = *runEnvelope("null.x");
    EXPECT_EQ(*thrown.find("ok"), JSONValue(false));
    EXPECT_EQ(*thrown.find("name"), JSONValue("TypeError"));
    EXPECT_TRUE(thrown.find("line")->isInt());
    const auto syntax = *runEnvelope("1 +");
    EXPECT_EQ(*syntax.find("name"), JSONValue("SyntaxError"));
    EXPECT_EQ(ScriptError::fromJXA(syntax).isSyntax, true);
}

} // namespace
} // namespace tarq::desktop
