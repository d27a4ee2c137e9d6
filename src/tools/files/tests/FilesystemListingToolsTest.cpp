#include "tools/files/FilesystemListingTools.h"

#include "tools/files/TreeWalk.h"
#include "tools/files/tests/FileToolFixture.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <sys/time.h>

namespace tarq::tools::test {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> names(const JSONValue& records, const char* key = "name") {
    std::vector<std::string> found;
    for (const auto& record : *records.asArray())
        found.push_back(*record.find(key)->asString());
    return found;
}

class FilesystemListingTest : public FileToolTest {
protected:
    FilesystemListTool m_list{m_paths};
    FilesystemSearchTool m_search{m_paths};
};

TEST_F(FilesystemListingTest, EntryRecordsDescribeTheItemItself) {
    const auto target = file("plain.txt", "12345");
    fs::create_symlink(target, work("link"));
    timeval times[2] = {{1'700'000'000, 900'000}, {1'700'000'001, 900'000}};
    ASSERT_EQ(::utimes(target.c_str(), times), 0);

    const auto plain = entry(target);
    EXPECT_EQ(plain, JSONValue::object({{"name", "plain.txt"}, {"path", target}, {"type", "file"},
                                        {"size", 5}, {"modified", "2023-11-14T22:13:21Z"}}));
    const auto link = entry(work("link"), "shown");
    EXPECT_EQ(*link.find("type"), "symlink");
    EXPECT_EQ(*link.find("name"), "shown");
    EXPECT_EQ(*link.find("size"), static_cast<std::int64_t>(target.size()));
    EXPECT_EQ(entry(work("gone")), JSONValue::object({{"name", "gone"},
                                                      {"path", work("gone")},
                                                      {"type", "unknown"}}));
    ASSERT_EQ(::mkfifo(work("pipe").c_str(), 0600), 0);
    EXPECT_EQ(*entry(work("pipe")).find("type"), "other");
}

TEST_F(FilesystemListingTest, WalksInCodePointOrderWithoutFollowingLinksOrProtectedPlaces) {
    file("tree/a", "");
    file("tree/B", "");
    file("tree/.hidden/inside", "");
    file("tree/sub/deep", "");
    fs::create_symlink(work("tree/sub"), work("tree/link"));
    std::vector<std::string> visited;
    TreeWalk walk(m_paths, {});
    EXPECT_TRUE(walk.walk(work("tree"), 8, true, [&](const WalkItem& item) {
        visited.push_back(item.relative + (item.isFolder ? "/" : ""));
        return true;
    }));
    EXPECT_THAT(visited, ElementsAre(".hidden/", ".hidden/inside", "B", "a", "link", "sub/",
                                     "sub/deep"));

    visited.clear();
    TreeWalk noHidden(m_paths, {});
    EXPECT_FALSE(noHidden.walk(work("tree"), 8, false, [&](const WalkItem& item) {
        visited.push_back(item.relative);
        return item.relative != "link";
    }));
    EXPECT_THAT(visited, ElementsAre("B", "a", "link"));

    // Stand-ins for credentials under the temporary home are skipped and named.
    fs::create_directories(home() / ".ssh");
    std::ofstream(home() / ".ssh/id_ed25519") << "key";
    visited.clear();
    TreeWalk guarded(m_paths, {});
    guarded.walk(home().string(), 4, true, [&](const WalkItem& item) {
        visited.push_back(item.relative);
        return true;
    });
    EXPECT_THAT(visited, ::testing::Not(::testing::Contains(::testing::HasSubstr(".ssh"))));
    EXPECT_THAT(guarded.skipped(), ElementsAre((home() / ".ssh").string()));

    std::stop_source stop;
    stop.request_stop();
    TreeWalk stopped(m_paths, stop.get_token());
    EXPECT_THROW(stopped.walk(work("tree"), 8, true, [](const WalkItem&) { return true; }),
                 CancellationError);
}

TEST_F(FilesystemListingTest, ListsToTheLimitAndDepth) {
    for (const auto* name : {"one", "two", "three"})
        file(std::string("flat/") + name, "x");
    file("deep/l1/l2/l3/l4", "x");

    auto result = call(m_list, JSONValue::object({{"path", work("flat")}, {"limit", 3}}));
    EXPECT_EQ(*result.output.find("count"), 3);
    EXPECT_EQ(*result.output.find("truncated"), false);
    EXPECT_EQ(result.summary, "3 entries in " + shown(work("flat")));
    EXPECT_EQ(*(*result.output.find("entries")->at(0)).find("path"), work("flat/one"));

    result = call(m_list, JSONValue::object({{"path", "flat"}, {"limit", 2}}));
    EXPECT_THAT(names(*result.output.find("entries")), ElementsAre("one", "three"));
    EXPECT_EQ(*result.output.find("truncated"), true);
    EXPECT_TRUE(result.truncated);

    result = call(m_list, JSONValue::object({{"path", "deep"}, {"maxDepth", 5}}));
    EXPECT_THAT(names(*result.output.find("entries")), ElementsAre("l1"));
    EXPECT_EQ(result.summary, "1 entry in ~/work/deep");
    result = call(m_list, JSONValue::object({{"path", "deep"}, {"recursive", true}}));
    EXPECT_THAT(names(*result.output.find("entries")), ElementsAre("l1", "l1/l2", "l1/l2/l3"));

    EXPECT_EQ(failure(m_list, JSONValue::object({{"path", "flat/one"}})),
              ToolError::invalidInput("~/work/flat/one is not a directory"));
    EXPECT_EQ(requirements(m_list, JSONValue::object({{"path", "~"}})).summary, "List ~");
    EXPECT_EQ(failure(m_list, JSONValue::object({{"path", "~root/x"}})),
              ToolError::invalidInput("~user paths are not supported"));
}

TEST_F(FilesystemListingTest, ListingReportsSkippedProtectedItems) {
    fs::create_directories(home() / ".gnupg");
    auto result = call(m_list, JSONValue::object({{"path", "~"}, {"includeHidden", true}}));
    EXPECT_THAT(names(*result.output.find("entries")), ElementsAre("work"));
    EXPECT_EQ(*result.output.find("skipped"),
              JSONValue::array({(home() / ".gnupg").string()}));
}

TEST_F(FilesystemListingTest, SearchRequirementsRefuseUnusableTerms) {
    struct Row {
        const char* label;
        JSONValue arguments;
        std::optional<std::string> refusal;
    };
    const Row rows[] = {
        {"no term", JSONValue::object({{"path", "."}}), "give pattern (name glob), content, or both"},
        {"empty content", JSONValue::object({{"path", "."}, {"content", ""}}), "content is empty"},
        {"bad regex", JSONValue::object({{"path", "."}, {"content", "(a"}, {"regex", true}}),
         "content is not a valid regular expression"},
        {"plain parenthesis", JSONValue::object({{"path", "."}, {"content", "(a"}}), std::nullopt},
        {"too many alternatives",
         JSONValue::object({{"path", "."}, {"pattern", "{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}"
                                                       "{a,b}{a,b}{a,b}"}}),
         "pattern has more than 1024 brace alternatives"},
        {"too long", JSONValue::object({{"path", "."}, {"pattern", "{a,b}" + std::string(1020, '{')}}),
         "pattern is longer than 1024 bytes; it matches one file name, at most 255 bytes"},
    };
    for (const auto& row : rows) {
        const auto error = tarq::test::thrown<ToolError>([&] { requirements(m_search, row.arguments); });
        EXPECT_EQ(error, row.refusal ? std::optional(ToolError::invalidInput(*row.refusal))
                                     : std::nullopt)
            << row.label;
    }
    fs::create_directories(home() / "notes");
    EXPECT_EQ(requirements(m_search, JSONValue::object({{"path", "~/notes"},
                                                        {"pattern", "*.md"},
                                                        {"content", "draft"}}))
                  .summary,
              "Search ~/notes for name *.md and text \u201Cdraft\u201D");
}

TEST_F(FilesystemListingTest, SearchesContentLineByLine) {
    file("docs/notes.txt", "first Draft\nnothing\r\nlast draft line\xE2\x80\xA8" "draft again");
    file("docs/binary.dat", std::string("draft\0draft", 11));
    file("docs/latin.txt", "caf\xE9 draft");
    file("docs/big.txt", std::string(46, 'x') + "draft");
    file("docs/.hidden.txt", "draft");
    ASSERT_EQ(::mkfifo(work("docs/pipe.txt").c_str(), 0600), 0);

    auto result = call(m_search, JSONValue::object({{"path", "docs"},
                                                    {"content", "draft"},
                                                    {"maxFileBytes", 50}}));
    const auto& matches = *result.output.find("matches");
    ASSERT_EQ(*result.output.find("count"), 4) << result.output.serialized();
    EXPECT_EQ(matches, JSONValue::array({
                           JSONValue::object({{"path", work("docs/latin.txt")}, {"line", 1},
                                              {"text", "caf\u00E9 draft"}}),
                           JSONValue::object({{"path", work("docs/notes.txt")}, {"line", 1},
                                              {"text", "first Draft"}}),
                           JSONValue::object({{"path", work("docs/notes.txt")}, {"line", 3},
                                              {"text", "last draft line"}}),
                           JSONValue::object({{"path", work("docs/notes.txt")}, {"line", 4},
                                              {"text", "draft again"}}),
                       }));
    EXPECT_EQ(*result.output.find("filesScanned"), 2);
    EXPECT_EQ(result.summary, "4 matches under ~/work/docs");

    result = call(m_search, JSONValue::object({{"path", "docs"},
                                               {"content", "Draft"},
                                               {"caseSensitive", true},
                                               {"maxResults", 1}}));
    EXPECT_EQ(*result.output.find("count"), 1);
    EXPECT_EQ(*result.output.find("truncated"), false);

    result = call(m_search, JSONValue::object({{"path", "docs"},
                                               {"content", "^LAST d.aft"},
                                               {"regex", true},
                                               {"maxResults", 1}}));
    EXPECT_EQ(*(*result.output.find("matches")->at(0)).find("line"), 3);
    EXPECT_EQ(*result.output.find("truncated"), false);

    result = call(m_search, JSONValue::object({{"path", "docs"}, {"content", "draft"},
                                               {"maxResults", 2}}));
    EXPECT_EQ(*result.output.find("count"), 2);
    EXPECT_EQ(*result.output.find("truncated"), true);
    EXPECT_TRUE(result.truncated);

    const std::string longLine(400, 'e');
    file("long/line.txt", "draft " + longLine);
    result = call(m_search, JSONValue::object({{"path", "long"}, {"content", "draft"}}));
    EXPECT_EQ(*(*result.output.find("matches")->at(0)).find("text"),
              ("draft " + longLine).substr(0, 300));
}

TEST_F(FilesystemListingTest, SearchesNamesWithCaseFoldedGlobs) {
    file("names/report.md", "draft");
    file("names/.secret.md", "draft");
    file("names/sub/other.MD", "plain");
    folder("names/target.md");
    fs::create_symlink(work("names/target.md"), work("names/link.md"));
    file("names/target.md/inner.md", "");

    auto result = call(m_search, JSONValue::object({{"path", "names"}, {"pattern", "*.MD"}}));
    EXPECT_EQ(*result.output.find("matches"),
              JSONValue::array({
                  JSONValue::object({{"path", work("names/link.md")}, {"type", "file"}}),
                  JSONValue::object({{"path", work("names/report.md")}, {"type", "file"}}),
                  JSONValue::object({{"path", work("names/sub/other.MD")}, {"type", "file"}}),
                  JSONValue::object({{"path", work("names/target.md")}, {"type", "directory"}}),
                  JSONValue::object({{"path", work("names/target.md/inner.md")}, {"type", "file"}}),
              }));
    EXPECT_EQ(*result.output.find("filesScanned"), 0);

    file("names/setup.zip", "");
    result = call(m_search, JSONValue::object({{"path", "names"}, {"pattern", "*.{zip,md}"},
                                               {"maxDepth", 1}}));
    EXPECT_THAT(names(*result.output.find("matches"), "path"),
                ElementsAre(work("names/link.md"), work("names/report.md"),
                            work("names/setup.zip"), work("names/target.md")));

    result = call(m_search, JSONValue::object({{"path", "names"},
                                               {"pattern", "*.md"},
                                               {"content", "draft"},
                                               {"includeHidden", true}}));
    EXPECT_THAT(names(*result.output.find("matches"), "path"),
                ElementsAre(work("names/.secret.md"), work("names/report.md")));
}

} // namespace
} // namespace tarq::tools::test
