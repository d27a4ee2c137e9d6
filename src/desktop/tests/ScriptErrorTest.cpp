#include "desktop/ScriptError.h"

#include "core/ToolError.h"

#include <gtest/gtest.h>

namespace tarq::desktop {
namespace {

TEST(ScriptErrorTest, ReadsTheHostsErrorLines) {
    struct Case {
        const char* label;
        std::string stderrText;
        std::string script;
        ScriptError expected;
    };
    const std::vector<Case> cases = {
        {"no error word", "something broke", "", {"something broke", {}, {}, {}, false}},
        {"syntax", "noise\n/tmp/x.scpt:6:9: syntax error: Expected end of line. (-2741)",
         "tell\nfoo bar", {"Expected end of line.", -2741, 2, 2, true}},
        {"execution with number", "12:20: execution error: Can't get thing. (-1728)",
         "line one\nline two is long", {"Can't get thing.", -1728, 2, 4, false}},
        {"error on line", "Error on line 3: boom (-10000)", "", {"Error on line 3: boom (-10000)", -10000, 3, {}, false}},
        {"multi-line string before the offset", "9:10: execution error: x (-1)",
         "\"a\nb\nc\"  q", {"x", -1, 3, 5, false}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(ScriptError::parseOsascript(row.stderrText, row.script), row.expected)
            << row.label;
    // An emoji counts two UTF-16 columns.
    EXPECT_EQ(ScriptError::position(3, "\xF0\x9F\x98\x80" "ab"), (std::pair<std::int64_t, std::int64_t>{1, 4}));
}

TEST(ScriptErrorTest, ReadsTheEnvelopesErrorObject) {
    auto error = ScriptError::fromJXA(JSONValue::parse(
        R"({"ok":false,"name":"TypeError","message":"x is not a function","line":3,"column":7,"errorNumber":null})"));
    EXPECT_EQ(error, (ScriptError{"TypeError: x is not a function", {}, 3, 7, false}));
    error = ScriptError::fromJXA(JSONValue::parse(R"J({"name":"Error","message":"Not running (-600)"})J"));
    EXPECT_EQ(error, (ScriptError{"Not running (-600)", -600, {}, {}, false}));
    error = ScriptError::fromJXA(JSONValue::parse(R"({"name":"SyntaxError","message":"Unexpected"})"));
    EXPECT_TRUE(error.isSyntax);
    EXPECT_EQ(ScriptError::fromJXA(JSONValue::object()).message, "unknown error");
}

TEST(ScriptErrorTest, ClassifiesFailures) {
    const auto name = [](const std::string& id) { return id == "a.b" ? std::string("Alpha") : id; };
    try {
        scriptFailure({"denied", -1743}, {"a.b", "c.d"}, name);
        FAIL() << "no refusal";
    } catch (const ToolError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The script host refused the commands this app sent to Alpha (a.b), c.d (c.d). "
                  "denied");
    }
    try {
        scriptFailure({"wait", -1744}, {}, name);
        FAIL() << "no refusal";
    } catch (const ToolError& error) {
        EXPECT_EQ(std::string(error.what()), "The script host refused the commands this app sent to "
                                             "the application it addresses (user consent is "
                                             "required). wait");
    }
    auto failure = scriptFailure({"gone", -600}, {}, name);
    EXPECT_EQ(failure.code, "app_not_running");
    EXPECT_EQ(failure.message,
              "The target application is not running or could not be reached: gone");
    EXPECT_TRUE(failure.retryable);
    failure = scriptFailure({"bad", -2741, 2, 5, true}, {}, name);
    EXPECT_EQ(failure.code, "syntax_error");
    EXPECT_EQ(failure.message, "Syntax error at line 2, column 5: bad");
    failure = scriptFailure({"boom", -10000, 4, {}, false}, {}, name);
    EXPECT_EQ(failure.code, "script_error");
    EXPECT_EQ(failure.message, "Script error -10000 at line 4: boom");
    EXPECT_EQ(failure.output, (ScriptError{"boom", -10000, 4, {}, false}.json()));
}

} // namespace
} // namespace tarq::desktop
