#include "tools/files/FilesystemInspectTools.h"

#include "tools/files/tests/FileToolFixture.h"

#include <gmock/gmock.h>

namespace tarq::tools::test {
namespace {

using ::testing::ElementsAre;

constexpr const char* kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class FilesystemInspectTest : public FileToolTest {
protected:
    FilesystemMetadataTool m_metadata{m_paths};
    FilesystemChecksumTool m_checksum{m_paths};
    FilesystemCompareTool m_compare{m_paths};
};

TEST_F(FilesystemInspectTest, DescribesItemsWithKindAndAccess) {
    const auto notes = file("notes.txt", "0123456789");
    fs::permissions(notes, fs::perms(0640));
    file("README", "x");
    file("box/.hidden", "");
    file("box/shown", "");
    fs::create_symlink(notes, work("link"));

    auto result = call(m_metadata, JSONValue::object({{"path", "notes.txt"}}));
    const auto& record = result.output;
    EXPECT_EQ(*record.find("type"), "file");
    EXPECT_EQ(*record.find("permissions"), "640");
    EXPECT_EQ(*record.find("owner"), "root") << "the tests run as root";
    EXPECT_EQ(*record.find("readable"), true);
    EXPECT_EQ(*record.find("hidden"), false);
    EXPECT_EQ(*record.find("contentType"), "public.plain-text");
    EXPECT_EQ(*record.find("mimeType"), "text/plain");
    EXPECT_NE(record.find("created"), nullptr);
    EXPECT_EQ(result.summary, "~/work/notes.txt: file, 10 bytes");

    result = call(m_metadata, JSONValue::object({{"path", "README"}}));
    EXPECT_EQ(result.output.find("contentType"), nullptr);
    result = call(m_metadata, JSONValue::object({{"path", "box"}}));
    EXPECT_EQ(*result.output.find("childCount"), 2);
    result = call(m_metadata, JSONValue::object({{"path", "link"}}));
    EXPECT_EQ(*result.output.find("path"), notes);
    EXPECT_EQ(*result.output.find("type"), "file");

    fs::create_symlink(work("nowhere"), work("dangling"));
    EXPECT_EQ(failure(m_metadata, JSONValue::object({{"path", "dangling"}})),
              ToolError::notFound("No such file or directory: ~/work/nowhere"));
}

TEST_F(FilesystemInspectTest, HashesFiles) {
    file("empty", "");
    const auto result = call(m_checksum, JSONValue::object({{"path", "empty"}}));
    EXPECT_EQ(*result.output.find("digest"), kEmptyDigest);
    EXPECT_EQ(*result.output.find("bytes"), 0);
    EXPECT_EQ(*result.output.find("algorithm"), "sha256");
    EXPECT_EQ(result.summary, "sha256 e3b0c44298fc1c14\u2026 ~/work/empty");
    folder("box");
    EXPECT_EQ(failure(m_checksum, JSONValue::object({{"path", "box"}})),
              ToolError::invalidInput("~/work/box is a directory, not a file"));
}

TEST_F(FilesystemInspectTest, ComparesFiles) {
    file("a.txt", "same");
    file("b.txt", "same");
    file("c.txt", "sane");
    folder("box");
    auto result = call(m_compare, JSONValue::object({{"source", "a.txt"}, {"destination", "b.txt"}}));
    EXPECT_EQ(*result.output.find("identical"), true);
    EXPECT_EQ(*result.output.find("sourceSha256"), *result.output.find("destinationSha256"));
    EXPECT_EQ(result.summary, "Files are identical");
    result = call(m_compare, JSONValue::object({{"source", "a.txt"}, {"destination", "c.txt"}}));
    EXPECT_EQ(result.summary, "Files differ");
    EXPECT_EQ(failure(m_compare, JSONValue::object({{"source", "a.txt"}, {"destination", "box"}})),
              ToolError::invalidInput("cannot compare a file with a directory"));
    EXPECT_EQ(requirements(m_compare, JSONValue::object({{"source", "a.txt"},
                                                         {"destination", "c.txt"}}))
                  .summary,
              "Compare ~/work/a.txt with ~/work/c.txt");
}

TEST_F(FilesystemInspectTest, ComparesTreesByPathSizeDigestAndLinkText) {
    for (const auto* side : {"left", "right"}) {
        const std::string root = side;
        file(root + "/same.txt", "one");
        file(root + "/.hidden/x", root); // differs, but hidden
        fs::create_symlink("same.txt", work(root + "/samelink"));
    }
    file("left/content.txt", "abc");
    file("right/content.txt", "abd");
    file("left/size.txt", "ab");
    file("right/size.txt", "abc");
    file("left/kind", "file");
    folder("right/kind");
    file("left/gone.txt", "");
    fs::create_symlink("same.txt", work("left/link"));
    fs::create_symlink("size.txt", work("right/link")); // same text length, other target
    for (const auto* name : {"n1", "n2", "n3", "n4", "n5"})
        file(std::string("right/") + name, "");

    auto result = call(m_compare, JSONValue::object({{"source", "left"},
                                                     {"destination", "right"},
                                                     {"limit", 2}}));
    const auto& output = result.output;
    EXPECT_EQ(*output.find("kind"), "directories");
    EXPECT_EQ(*output.find("added"), JSONValue::array({"n1", "n2"}));
    EXPECT_EQ(*output.find("addedCount"), 5);
    EXPECT_EQ(*output.find("removed"), JSONValue::array({"gone.txt"}));
    EXPECT_EQ(*output.find("changed"), JSONValue::array({"content.txt", "kind"}));
    EXPECT_EQ(*output.find("changedCount"), 4);
    EXPECT_EQ(*output.find("truncated"), true);
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.summary, "5 added, 1 removed, 4 changed");

    result = call(m_compare, JSONValue::object({{"source", "left"},
                                                {"destination", "left"},
                                                {"includeHidden", true}}));
    EXPECT_EQ(result.summary, "Directory trees are identical");
    result = call(m_compare, JSONValue::object({{"source", "left/.hidden"},
                                                {"destination", "right/.hidden"}}));
    EXPECT_EQ(*result.output.find("changed"), JSONValue::array({"x"}));
}

} // namespace
} // namespace tarq::tools::test
