#include "tools/files/FilesystemReadTool.h"

#include "tools/files/Base64.h"
#include "tools/files/tests/FileToolFixture.h"

#include <sys/stat.h>

namespace tarq::tools::test {
namespace {

class FilesystemReadToolTest : public FileToolTest {
protected:
    FilesystemReadTool m_read{m_paths};
};

TEST_F(FilesystemReadToolTest, ReadsWindowsWithoutCuttingCharacters) {
    file("empty.txt", "");
    file("euro.txt", "ab\xE2\x82\xAC" "cd"); // "ab€cd": the euro sign is 3 bytes
    file("tail.txt", "abc\xFF");
    file("one.bin", "\xFF");
    struct Row {
        const char* label;
        JSONValue arguments;
        std::string content;
        std::int64_t bytesRead, totalBytes, offset;
        bool truncated;
    };
    const Row rows[] = {
        {"empty file", JSONValue::object({{"path", "empty.txt"}}), "", 0, 0, 0, false},
        {"whole", JSONValue::object({{"path", "euro.txt"}}), "ab\u20ACcd", 7, 7, 0, false},
        {"window ends inside the euro sign",
         JSONValue::object({{"path", "euro.txt"}, {"maxBytes", 4}}), "ab", 2, 7, 0, true},
        {"next window starts with it",
         JSONValue::object({{"path", "euro.txt"}, {"offset", 2}, {"maxBytes", 3}}), "\u20AC", 3, 7,
         2, true},
        {"offset beyond the end", JSONValue::object({{"path", "euro.txt"}, {"offset", 99}}), "", 0,
         7, 7, false},
        {"invalid last byte dropped", JSONValue::object({{"path", "tail.txt"}}), "abc", 3, 4, 0,
         true},
        {"one invalid byte", JSONValue::object({{"path", "one.bin"}}), "", 0, 1, 0, true},
        {"base64 keeps every byte",
         JSONValue::object({{"path", "euro.txt"}, {"maxBytes", 4}, {"encoding", "base64"}}),
         Base64::encode("ab\xE2\x82"), 4, 7, 0, true},
    };
    for (const auto& row : rows) {
        const auto result = call(m_read, row.arguments);
        const auto& output = result.output;
        EXPECT_EQ(*output.find("content"), row.content) << row.label;
        EXPECT_EQ(*output.find("bytesRead"), row.bytesRead) << row.label;
        EXPECT_EQ(*output.find("totalBytes"), row.totalBytes) << row.label;
        EXPECT_EQ(*output.find("offset"), row.offset) << row.label;
        EXPECT_EQ(*output.find("truncated"), row.truncated) << row.label;
        EXPECT_EQ(result.truncated, row.truncated) << row.label;
    }
    EXPECT_EQ(call(m_read, JSONValue::object({{"path", "euro.txt"}, {"maxBytes", 4}})).summary,
              "Read 2 of 7 bytes from ~/work/euro.txt");
}

TEST_F(FilesystemReadToolTest, RefusesWhatIsNoTextFile) {
    file("bad.txt", "\xFF\xFE" "abcdef");
    folder("folder");
    fs::create_symlink(work("folder"), work("folder-link"));
    fs::create_symlink(work("euro.txt"), work("dangling"));
    ASSERT_EQ(::mkfifo(work("pipe").c_str(), 0600), 0);
    EXPECT_EQ(failure(m_read, JSONValue::object({{"path", "bad.txt"}})),
              ToolError::unsupported("~/work/bad.txt is not UTF-8 text; call again with encoding: "
                                     "\"base64\" or use a documents.* tool"));
    EXPECT_EQ(failure(m_read, JSONValue::object({{"path", "folder-link"}})),
              ToolError::invalidInput("~/work/folder is a directory, not a file"));
    EXPECT_EQ(failure(m_read, JSONValue::object({{"path", "dangling"}})),
              ToolError::notFound("No such file: ~/work/euro.txt"));
    EXPECT_EQ(failure(m_read, JSONValue::object({{"path", "pipe"}})),
              ToolError::invalidInput("~/work/pipe is not a regular file (a FIFO, socket or "
                                      "device is not read as a file)"));
}

TEST_F(FilesystemReadToolTest, ReadsTheTargetOfALink) {
    const auto target = file("real.txt", "hello");
    fs::create_symlink(target, work("link.txt"));
    const auto result = call(m_read, JSONValue::object({{"path", "link.txt"}}));
    EXPECT_EQ(*result.output.find("path"), target);
    EXPECT_EQ(*result.output.find("content"), "hello");
    EXPECT_EQ(requirements(m_read, JSONValue::object({{"path", "link.txt"}})).capabilities,
              std::vector<Capability>{Capability::FileRead{target}});
}

TEST(Base64Test, EncodesAndDecodesStrictly) {
    EXPECT_EQ(Base64::encode(""), "");
    EXPECT_EQ(Base64::encode("hello"), "aGVsbG8=");
    EXPECT_EQ(Base64::encode("hi"), "aGk=");
    EXPECT_EQ(Base64::decode("aGVsbG8="), "hello");
    EXPECT_EQ(Base64::decode("aGk="), "hi");
    for (const auto* bad : {"aGk", "aG=k", "a===", "aGk=\n", "aG k", "aGk=aGk="})
        EXPECT_EQ(Base64::decode(bad), std::nullopt) << bad;
}

} // namespace
} // namespace tarq::tools::test
