#include "tools/files/FilesystemArchiveTools.h"

#include "tools/files/tests/FileToolFixture.h"

#include <gmock/gmock.h>

namespace tarq::tools::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class FilesystemArchiveTest : public FileToolTest {
protected:
    // The names in `folder`, sorted.
    static std::vector<std::string> namesIn(const std::string& folder) {
        std::vector<std::string> names;
        if (fs::exists(folder))
            for (const auto& item : fs::directory_iterator(folder))
                names.push_back(item.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
    static std::vector<std::string> zipNames(const std::string& path) {
        ZipReader zip(path);
        std::vector<std::string> names;
        for (std::uint64_t index = 0; index < zip.count(); ++index)
            names.push_back(zip.entry(index).name);
        return names;
    }

    FilesystemArchiveTool m_archive{m_paths};
    FilesystemUnarchiveTool m_unarchive{m_paths};
};

TEST_F(FilesystemArchiveTest, ArchiveRequirementsCheckTheDestination) {
    struct Row {
        const char* destination;
        const char* refusal; // null: accepted
    };
    const Row rows[] = {
        {"out.zip", nullptr},
        {"OUT.Zip", nullptr},
        {"src.zip", nullptr},
        {"out.zip.bak", "destination must end with .zip"},
        {"src/inner.zip", "destination must be outside source"},
    };
    for (const auto& row : rows) {
        const auto error = tarq::test::thrown<ToolError>([&] {
            requirements(m_archive, JSONValue::object({{"source", "src"}, {"destination", row.destination}}));
        });
        EXPECT_EQ(error, row.refusal ? std::optional(ToolError::invalidInput(row.refusal)) : std::nullopt)
            << row.destination;
    }
    EXPECT_EQ(requirements(m_archive, JSONValue::object({{"source", "src"}, {"destination", "out.zip"}})).summary,
              "Archive ~/work/src into ~/work/out.zip");
}

TEST_F(FilesystemArchiveTest, ArchivesTreesAndExtractsThemBack) {
    file("src/a.txt", "A");
    file("src/sub/b.txt", "B");
    file("src/.hidden", "h");
    fs::create_symlink("a.txt", work("src/link"));
    ASSERT_EQ(::mkfifo(work("src/pipe").c_str(), 0600), 0);

    auto result = call(m_archive, JSONValue::object({{"source", "src"}, {"destination", "out/src.zip"}}));
    EXPECT_EQ(result.summary, "Archived ~/work/src into ~/work/out/src.zip");
    EXPECT_EQ(*result.output.find("backupPath"), JSONValue());
    EXPECT_EQ(*result.output.find("bytes"), static_cast<std::int64_t>(fs::file_size(work("out/src.zip"))));
    EXPECT_EQ(result.output.find("sha256")->asString()->size(), 64u);
    EXPECT_EQ(*result.output.find("skipped"), JSONValue::array({work("src/pipe")}));
    EXPECT_THAT(zipNames(work("out/src.zip")),
                ElementsAre("src/", "src/.hidden", "src/a.txt", "src/link", "src/sub/", "src/sub/b.txt"));
    EXPECT_THAT(namesIn(work("out")), ElementsAre("src.zip")) << "no staging file is left";

    call(m_archive, JSONValue::object({{"source", "src"}, {"destination", "flat.zip"}, {"keepParent", false}}));
    EXPECT_THAT(zipNames(work("flat.zip")), ElementsAre(".hidden", "a.txt", "link", "sub/", "sub/b.txt"));
    call(m_archive, JSONValue::object({{"source", "src/a.txt"}, {"destination", "one.zip"}, {"keepParent", true}}));
    EXPECT_THAT(zipNames(work("one.zip")), ElementsAre("a.txt"));

    result = call(m_unarchive, JSONValue::object({{"source", "out/src.zip"}, {"destination", "back/here"}}));
    EXPECT_EQ(contents(work("back/here/src/sub/b.txt")), "B");
    EXPECT_EQ(fs::read_symlink(work("back/here/src/link")), "a.txt");
    EXPECT_EQ(*result.output.find("count"), 6);
    EXPECT_EQ(result.summary, "Extracted 6 entries into ~/work/back/here");
    EXPECT_THAT(namesIn(work("back/here")), ElementsAre("src"));
}

TEST_F(FilesystemArchiveTest, ReplacesAnArchiveOnlyWhenAskedAndKeepsABackup) {
    file("a.txt", "A");
    file("old.zip", "old archive");
    const auto arguments = JSONValue::object({{"source", "a.txt"}, {"destination", "old.zip"}});
    const auto exists = ToolError::invalidInput("~/work/old.zip already exists; pass overwrite: true (a "
                                                "backup is kept) or choose another name");
    EXPECT_EQ(failure(m_archive, arguments), exists);
    EXPECT_EQ(failure(m_archive, arguments, true), exists);
    auto replacing = arguments;
    replacing.set("overwrite", true);
    auto result = call(m_archive, replacing, true);
    EXPECT_EQ(*result.output.find("wouldReplace"), true);
    EXPECT_EQ(contents(work("old.zip")), "old archive");
    EXPECT_FALSE(fs::exists(m_temp / "artifacts/backups"));

    result = call(m_archive, replacing);
    EXPECT_EQ(contents(*result.output.find("backupPath")->asString()), "old archive");
    EXPECT_THAT(zipNames(work("old.zip")), ElementsAre("a.txt"));

    folder("box.zip");
    auto onFolder = JSONValue::object({{"source", "a.txt"}, {"destination", "box.zip"}});
    EXPECT_EQ(failure(m_archive, onFolder)->failure().message,
              "~/work/box.zip already exists; pass overwrite: true (a backup is kept) or choose another name");
    onFolder.set("overwrite", true);
    EXPECT_EQ(failure(m_archive, onFolder), ToolError::invalidInput("~/work/box.zip is a directory"));
}

TEST(FilesystemUnarchiveEscapesTest, ScreensEntryNames) {
    for (const auto* name : {"/etc/passwd", "~/x", "a\\b", "../x", "a/../../x", "a/.."})
        EXPECT_TRUE(FilesystemUnarchiveTool::escapes(name)) << name;
    for (const auto* name : {"a/./b", "a//b", ".../x", "..a/b", "a/b..", "plain"})
        EXPECT_FALSE(FilesystemUnarchiveTool::escapes(name)) << name;
}

TEST_F(FilesystemArchiveTest, RefusesArchivesThatReachOutsideTheDestination) {
    folder("dest");
    file("dest/keep.txt", "keep");
    const std::string outside = (m_temp / "outside").string();
    struct Row {
        const char* label;
        std::vector<std::pair<std::string, std::string>> entries;
        std::string message;
    };
    const Row rows[] = {
        {"zip-slip name", {{"ok.txt", "fine"}, {"../evil.txt", "x"}},
         "The archive contains an entry that escapes the destination (../evil.txt); nothing was extracted"},
        {"absolute name", {{"/tmp/evil.txt", "x"}},
         "The archive contains an entry that escapes the destination (/tmp/evil.txt); nothing was extracted"},
        {"link climbing out", {{"a/link", "->../../../outside"}},
         "The archive contains a symbolic link pointing outside the destination (a/link); nothing was extracted"},
        {"absolute link", {{"link", "->" + outside}},
         "The archive contains a symbolic link pointing outside the destination (link); nothing was extracted"},
    };
    for (const auto& row : rows) {
        zipOf("bad.zip", row.entries);
        EXPECT_EQ(failure(m_unarchive, JSONValue::object({{"source", "bad.zip"}, {"destination", "dest"}})),
                  ToolError::permissionDenied(row.message))
            << row.label;
        EXPECT_THAT(namesIn(work("dest")), ElementsAre("keep.txt")) << row.label;
        fs::remove(work("bad.zip"));
    }

    // A file written through a link the archive makes would land outside: the
    // links come last, so the file is made in a real folder and the link clashes.
    fs::create_directories(outside);
    zipOf("through.zip", {{"a/link", "->" + outside}, {"a/link/evil.txt", "x"}});
    EXPECT_TRUE(failure(m_unarchive, JSONValue::object({{"source", "through.zip"}, {"destination", "fresh"}})));
    EXPECT_THAT(namesIn(outside), IsEmpty());
    EXPECT_FALSE(fs::exists(work("fresh"))) << "a destination the call made is removed again";

    zipOf("inside.zip", {{"dir/target.txt", "t"}, {"dir/link", "->target.txt"}});
    call(m_unarchive, JSONValue::object({{"source", "inside.zip"}, {"destination", "dest"}}));
    EXPECT_EQ(contents(work("dest/dir/link")), "t");
}

TEST_F(FilesystemArchiveTest, NeverReplacesExistingItems) {
    folder("dest/a");
    file("dest/b", "b");
    std::vector<std::pair<std::string, std::string>> entries = {{"a/x", "1"}, {"b", "2"}, {"c", "3"}};
    for (int index = 0; index < 10; ++index) {
        file("dest/n" + std::to_string(index), "");
        entries.emplace_back("n" + std::to_string(index), "");
    }
    zipOf("clash.zip", entries);
    EXPECT_EQ(failure(m_unarchive, JSONValue::object({{"source", "clash.zip"}, {"destination", "dest"}})),
              ToolError::invalidInput("Extraction would replace existing items in ~/work/dest: a, b, "
                                      "n0, n1, n2, n3, n4, n5, n6, n7. Choose an empty destination."));
    EXPECT_FALSE(fs::exists(work("dest/c")));
    for (const auto& name : namesIn(work("dest")))
        EXPECT_THAT(name, ::testing::Not(StartsWith(".tarq-")));
    file("not-dir", "");
    EXPECT_EQ(failure(m_unarchive, JSONValue::object({{"source", "clash.zip"}, {"destination", "not-dir"}})),
              ToolError::invalidInput("~/work/not-dir is not a directory"));
}

TEST_F(FilesystemArchiveTest, UnarchiveDryRunsEmptyArchivesAndSequesteredForks) {
    zipOf("empty.zip", {});
    auto result = call(m_unarchive, JSONValue::object({{"source", "empty.zip"}, {"destination", "out"}}), true);
    EXPECT_EQ(result.output, JSONValue::object({{"destination", work("out")},
                                                {"entries", JSONValue::array()},
                                                {"count", 0}}));
    EXPECT_EQ(result.summary, "Would extract 0 entries into ~/work/out");
    EXPECT_FALSE(fs::exists(work("out")));

    zipOf("forks.zip", {{"doc.txt", "d"}, {"__MACOSX/._doc.txt", "fork"}});
    result = call(m_unarchive, JSONValue::object({{"source", "forks.zip"}, {"destination", "out"}}), true);
    EXPECT_EQ(*result.output.find("count"), 2);
    result = call(m_unarchive, JSONValue::object({{"source", "forks.zip"}, {"destination", "out"}}));
    EXPECT_EQ(*result.output.find("entries"), JSONValue::array({"doc.txt"}));
    EXPECT_EQ(result.summary, "Extracted 1 entry into ~/work/out");
    EXPECT_THAT(namesIn(work("out")), ElementsAre("doc.txt"));

    file("plain.zip", "not a zip");
    EXPECT_EQ(failure(m_unarchive, JSONValue::object({{"source", "plain.zip"}, {"destination", "out"}})),
              ToolError::unsupported("~/work/plain.zip is not a readable zip archive"));
}

TEST_F(FilesystemArchiveTest, RefusesArchivesBeyondItsLimits) {
    FilesystemUnarchiveTool limited(m_paths, {.entries = 3, .bytes = 10});
    zipOf("many.zip", {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}});
    EXPECT_EQ(failure(limited, JSONValue::object({{"source", "many.zip"}, {"destination", "out"}})),
              ToolError::unsupported("The archive holds 4 entries, more than the 3 that are "
                                     "extracted; nothing was extracted"));
    zipOf("big.zip", {{"a", "123456"}, {"b", "123456"}});
    EXPECT_EQ(failure(limited, JSONValue::object({{"source", "big.zip"}, {"destination", "out"}})),
              ToolError::unsupported("The archive expands to more than 10 bytes; nothing was "
                                     "extracted"));
    EXPECT_FALSE(fs::exists(work("out")));
    EXPECT_EQ(FilesystemUnarchiveTool::Limits().entries, 100'000u);
    EXPECT_EQ(FilesystemUnarchiveTool::Limits().bytes, 4ull << 30);
}

} // namespace
} // namespace tarq::tools::test
