#include "desktop/ClipboardTools.h"

#include "core/ToolError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarq::desktop {
namespace {

struct ClipboardToolsTest : ::testing::Test {
    std::shared_ptr<platform::InMemoryPasteboard> board = std::make_shared<platform::InMemoryPasteboard>();
    ClipboardReadTool reader{board};
    ClipboardWriteTool writer{board};
    tarq::test::TempDir folder;
    ToolExecutionContext context;
    ClipboardToolsTest() { context.workingDirectory = folder.path().string(); }

    ToolResult read(JSONValue arguments = JSONValue::object()) {
        return reader.execute({std::move(arguments), false, {}}, context);
    }
    ToolResult write(JSONValue arguments, bool dryRun = false) {
        return writer.execute({std::move(arguments), dryRun, {}}, context);
    }
    std::string refusal(JSONValue arguments) {
        try {
            write(std::move(arguments));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "written";
    }
};

TEST_F(ClipboardToolsTest, WithholdsConcealedEntries) {
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> concealed = {
        {"concealed marker", {{"text/plain", "hunter2"}, {"org.nspasteboard.ConcealedType", ""}}},
        {"transient marker", {{"text/plain", "hunter2"}, {"org.nspasteboard.TransientType", ""}}},
        {"KDE hint secret", {{"text/plain", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}},
    };
    for (const auto& [label, entry] : concealed) {
        board->set(entry);
        const auto result = read();
        EXPECT_EQ(*result.output.find("concealed"), JSONValue(true)) << label;
        EXPECT_EQ(*result.output.find("text"), JSONValue()) << label;
        EXPECT_EQ(result.summary, "Clipboard content is concealed and was not read") << label;
        EXPECT_EQ(result.output.find("types")->asArray()->size(), 2u) << label;
        EXPECT_NE(result.output.find("note"), nullptr) << label;
    }
    board->set({{"text/plain", "shown"}, {"x-kde-passwordManagerHint", "other"}});
    EXPECT_EQ(*read().output.find("text"), JSONValue("shown"));
}

TEST_F(ClipboardToolsTest, ReadsWithinItsBounds) {
    auto result = read();
    EXPECT_EQ(result.summary, "The clipboard holds no text");
    EXPECT_EQ(*result.output.find("concealed"), JSONValue(false));

    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 41; ++i)
        many.emplace_back("type/" + std::to_string(i), "");
    board->set(many);
    EXPECT_EQ(read().output.find("types")->asArray()->size(), 40u);

    std::string uris;
    for (int i = 0; i < 600; ++i)
        uris += "file:///tmp/f" + std::to_string(i) + "\r\n";
    board->set({{"text/uri-list", uris + "# comment\r\nfile:///a%20b"}});
    EXPECT_EQ(read().output.find("fileURLs")->asArray()->size(), 500u);

    const std::string text = "ab\u00E9"; // 4 bytes
    board->set({{"text/plain", text}});
    result = read(JSONValue::object({{"maxBytes", 4}}));
    EXPECT_EQ(*result.output.find("text"), JSONValue(text));
    EXPECT_FALSE(result.truncated);
    result = read(JSONValue::object({{"maxBytes", 3}}));
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.output.find("text")->asString()->rfind("ab\n", 0), 0u) << "never half a character";
}

TEST_F(ClipboardToolsTest, WritesTextOrFiles) {
    const auto before = board->changeCount({});
    auto result = write(JSONValue::object({{"content", ""}}));
    EXPECT_EQ(*result.output.find("kind"), JSONValue("text"));
    EXPECT_GT(*result.output.find("changeCount")->intValue(), before);
    EXPECT_EQ(board->data("text/plain", {}), "");

    const auto a = folder.write("a b.txt", "a");
    const auto b = folder.write("b.txt", "b");
    result = write(JSONValue::object({{"paths", JSONValue::array({"a b.txt", "b.txt"})}}));
    EXPECT_EQ(*result.output.find("kind"), JSONValue("files"));
    const auto readBack = read();
    EXPECT_EQ(*readBack.output.find("fileURLs"), JSONValue::array({a.string(), b.string()}));
    EXPECT_EQ(board->data("x-special/gnome-copied-files", {})->rfind("copy\nfile://", 0), 0u);

    EXPECT_EQ(refusal(JSONValue::object({{"content", "x"}, {"paths", JSONValue::array({"b.txt"})}})),
              "Give either content or paths");
    EXPECT_EQ(refusal(JSONValue::object({{"paths", JSONValue::array()}})), "Give either content or paths");
    EXPECT_EQ(refusal(JSONValue::object({{"content", std::string(10'000'001, 'x')}})),
              "content is larger than 10 MB");
    const auto count = board->changeCount({});
    EXPECT_EQ(refusal(JSONValue::object({{"paths", JSONValue::array({"b.txt", "gone.txt"})}})),
              "No file at " + (folder / "gone.txt").string());
    EXPECT_EQ(board->changeCount({}), count) << "the clipboard keeps its content";

    const auto dry = write(JSONValue::object({{"paths", JSONValue::array({"gone.txt"})}}), true);
    EXPECT_EQ(*dry.output.find("written"), JSONValue(false));
    EXPECT_EQ(*dry.output.find("changeCount"), JSONValue(count));

    EXPECT_EQ(writer.requirements({JSONValue::object({{"content", "\U0001F600\U0001F601\U0001F602"}}), false, {}},
                                  context)
                  .summary,
              "Replace the clipboard with 3 characters of text");
    board->refuseWrites(true);
    EXPECT_EQ(refusal(JSONValue::object({{"content", "x"}})), "The clipboard refused the new content");
}

TEST(ClipboardWithoutDesktopTest, IsUnsupportedWithoutADisplay) {
    ClipboardReadTool reader(nullptr);
    try {
        reader.execute({JSONValue::object(), false, {}}, {});
        FAIL();
    } catch (const ToolError& error) {
        EXPECT_EQ(error.status(), ToolStatus::unsupported);
    }
}

} // namespace
} // namespace tarq::desktop
