#include "tools/documents/DocumentDataTools.h"
#include "tools/documents/DocumentTool.h"
#include "tools/documents/TextStatistics.h"

#include "tools/files/tests/FileToolFixture.h"

#include <gmock/gmock.h>

namespace tarq::tools::test {
namespace {

using ::testing::HasSubstr;

class DocumentDataToolsTest : public FileToolTest {
protected:
    DocumentsCSVReadTool m_csvRead{m_paths};
    DocumentsCSVWriteTool m_csvWrite{m_paths};
    DocumentsJSONQueryTool m_jsonQuery{m_paths};
    DocumentsTextStatsTool m_textStats{m_paths};

    static JSONValue get(const JSONValue& value, std::string_view key) {
        const auto* found = value.find(key);
        return found ? *found : JSONValue("<missing>");
    }
    static JSONValue get(const JSONValue& value, int index) {
        const auto* found = value.at(index);
        return found ? *found : JSONValue("<missing>");
    }

    std::string message(const TARQTool& tool, JSONValue arguments) const {
        const auto error = failure(tool, std::move(arguments));
        return error ? error->failure().message : "<no failure>";
    }
};

TEST(DocumentTextTest, DecodesUTF8UTF16WithMarkAndLatin1) {
    EXPECT_EQ(decodeText("h\xC3\xA9"), "h\xC3\xA9");
    EXPECT_EQ(decodeText("\xEF\xBB\xBFok"), "ok");
    EXPECT_EQ(decodeText(std::string("\xFF\xFEh\0\xE9\0=\xD8\x00\xDE", 10)),
              "h\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(decodeText(std::string("\xFE\xFF\0h", 4)), "h");
    EXPECT_EQ(decodeText("caf\xE9"), "caf\xC3\xA9");
    // A lone surrogate is not UTF-16: the bytes are read as Latin-1.
    EXPECT_EQ(decodeText(std::string("\xFF\xFE\x00\xD8", 4)), std::string("\xC3\xBF\xC3\xBE\x00\xC3\x98", 7));
}

TEST(DocumentTextTest, ReadsTheDelimiterArgumentExactly) {
    const std::vector<std::pair<std::string, std::optional<char>>> accepted{
        {",", ','}, {";", ';'}, {"|", '|'}, {"\t", '\t'}, {"\\t", '\t'}, {"tab", '\t'}};
    for (const auto& [text, expected] : accepted)
        EXPECT_EQ(delimiterArgument(ToolInput{JSONValue::object({{"delimiter", text}})}), expected)
            << text;
    EXPECT_EQ(delimiterArgument(ToolInput{JSONValue::object({})}), std::nullopt);
    EXPECT_EQ(delimiterArgument(ToolInput{JSONValue::object({{"delimiter", 3}})}), std::nullopt);
    for (const auto* text : {"TAB", " ,", "", ":", ",,"})
        EXPECT_THROW(delimiterArgument(ToolInput{JSONValue::object({{"delimiter", text}})}),
                     ToolError)
            << text;
}

TEST_F(DocumentDataToolsTest, CSVReadDetectsDelimiterAndHeaderAndPadsObjects) {
    file("people.csv", "name;age;city\r\nAna;31;Lyon\r\nBo;7;\r\n");
    auto result = call(m_csvRead, JSONValue::object({{"path", "people.csv"}}));
    EXPECT_EQ(get(result.output, "delimiter"), ";");
    EXPECT_EQ(get(get(result.output, "rows"), 1), stringArray({"Bo", "7", ""}));

    // A short row: the semicolon no longer splits every line alike, so it is named.
    file("people.csv", "name;age;city\r\nAna;31;Lyon\r\nBo;7\r\n");
    result = call(m_csvRead, JSONValue::object({{"path", "people.csv"}, {"delimiter", ";"},
                                                {"asObjects", true}}));
    EXPECT_EQ(get(result.output, "columns"), stringArray({"name", "age", "city"}));
    EXPECT_EQ(get(result.output, "delimiter"), ";");
    EXPECT_EQ(get(result.output, "hasHeader"), true);
    EXPECT_EQ(get(get(result.output, "rows"), 1),
              JSONValue::object({{"name", "Bo"}, {"age", "7"}, {"city", ""}}));
    EXPECT_EQ(get(result.output, "totalRows"), 2);
    EXPECT_EQ(result.summary, "2 of 2 rows, 3 columns from ~/work/people.csv");
    EXPECT_FALSE(result.truncated);
}

TEST_F(DocumentDataToolsTest, CSVReadWindowsRowsAndNamesMissingColumns) {
    file("t.csv", "1\t2\t3\n4\t5\t6\n7\t8\t9\n");
    auto result = call(m_csvRead, JSONValue::object({{"path", "t.csv"}, {"header", "no"},
                                                      {"limit", 1}, {"offset", 1}}));
    EXPECT_EQ(get(result.output, "columns"), stringArray({"column1", "column2", "column3"}));
    EXPECT_EQ(get(result.output, "delimiter"), "tab");
    EXPECT_EQ(get(result.output, "rows"), JSONValue::array({stringArray({"4", "5", "6"})}));
    EXPECT_EQ(get(result.output, "truncated"), true);
    EXPECT_TRUE(result.truncated);

    result = call(m_csvRead, JSONValue::object({{"path", "t.csv"}, {"offset", 10}}));
    EXPECT_EQ(get(result.output, "rowCount"), 0);
    EXPECT_EQ(get(result.output, "offset"), 3);
    EXPECT_EQ(get(result.output, "truncated"), false);

    // A header shorter than the widest row is completed from its own length.
    file("short.csv", "a,b\n1,2,3\n");
    result = call(m_csvRead, JSONValue::object({{"path", "short.csv"}, {"header", "yes"}}));
    EXPECT_EQ(get(result.output, "columns"), stringArray({"a", "b", "column3"}));
    EXPECT_EQ(get(get(result.output, "rows"), 0), stringArray({"1", "2", "3"}));
}

TEST_F(DocumentDataToolsTest, ReadingRefusesTooLargeFilesAndBadArguments) {
    // readText's limit is exercised through the text statistics (20 MB) to
    // keep the fixture small: one byte over fails naming both sizes.
    file("big.txt", std::string(20'000'001, 'a'));
    EXPECT_EQ(message(m_textStats, JSONValue::object({{"path", "big.txt"}})),
              "~/work/big.txt is 20000001 bytes; files above 20000000 bytes are not supported by "
              "this tool");
    file("exact.txt", std::string(20'000'000, 'a'));
    EXPECT_EQ(get(call(m_textStats, JSONValue::object({{"path", "exact.txt"}})).output, "bytes"),
              20'000'000);
    EXPECT_EQ(message(m_csvRead, JSONValue::object({{"path", "t.csv"}, {"delimiter", "TAB"}})),
              "delimiter must be one of , ; | or tab");
    EXPECT_EQ(failure(m_csvRead, JSONValue::object({{"path", "nothing.csv"}}))->failure().code,
              "not_found");
    folder("dir.csv");
    EXPECT_THAT(message(m_csvRead, JSONValue::object({{"path", "dir.csv"}})),
                HasSubstr("is a directory"));
}

TEST_F(DocumentDataToolsTest, CSVWriteBuildsTablesFromArraysAndObjects) {
    auto result = call(m_csvWrite,
                       JSONValue::object({{"path", "out/o.csv"},
                                          {"rows", JSONValue::array({
                                                       JSONValue::object({{"b", 1}, {"a", true}}),
                                                       JSONValue::object({{"c", JSONValue()}}),
                                                   })}}));
    EXPECT_EQ(contents(work("out/o.csv")), "a,b,c\r\ntrue,1,\r\n,,\r\n");
    EXPECT_EQ(get(result.output, "rows"), 2);
    EXPECT_EQ(get(result.output, "backupPath"), JSONValue());
    EXPECT_EQ(result.summary, "Wrote 3 CSV lines to ~/work/out/o.csv");

    call(m_csvWrite, JSONValue::object(
                         {{"path", "a.csv"},
                          {"columns", JSONValue::array({"x", "y"})},
                          {"delimiter", "|"},
                          {"rows", JSONValue::array({JSONValue::array(
                                       {2.5, "p|q", JSONValue::object({{"k", "a/b"}}), 1e-5})})}}));
    EXPECT_EQ(contents(work("a.csv")), "x|y\r\n2.5|\"p|q\"|\"{\"\"k\"\":\"\"a/b\"\"}\"|0.00001\r\n");

    // Object rows with columns: the columns' order, missing names empty,
    // other members left out.
    call(m_csvWrite, JSONValue::object(
                         {{"path", "c.csv"},
                          {"columns", JSONValue::array({"z", "a"})},
                          {"rows", JSONValue::array({JSONValue::object({{"a", 1}, {"q", 2}})})}}));
    EXPECT_EQ(contents(work("c.csv")), "z,a\r\n,1\r\n");
}

TEST_F(DocumentDataToolsTest, CSVWriteRefusesMixedRowsBeforeApproval) {
    const auto mixed = JSONValue::object(
        {{"path", "m.csv"},
         {"rows", JSONValue::array({JSONValue::array({1}), JSONValue::object({{"a", 1}})})}});
    try {
        requirements(m_csvWrite, mixed);
        ADD_FAILURE();
    } catch (const ToolError& error) {
        EXPECT_EQ(error.failure().message, "rows must be all arrays or all objects");
    }
    EXPECT_EQ(message(m_csvWrite, JSONValue::object({{"path", "m.csv"},
                                                     {"rows", JSONValue::array({1})}})),
              "each row must be an array or an object");
    EXPECT_EQ(requirements(m_csvWrite, JSONValue::object({{"path", "m.csv"},
                                                          {"columns", JSONValue::array({"a"})},
                                                          {"rows", JSONValue::array()}}))
                  .summary,
              "Write 1 CSV lines to ~/work/m.csv");
}

TEST_F(DocumentDataToolsTest, CSVWriteKeepsExistingFilesUnlessOverwritingWithABackup) {
    const auto target = file("keep.csv", "old\r\n");
    const auto rows = JSONValue::array({JSONValue::array({"new"})});
    EXPECT_EQ(message(m_csvWrite, JSONValue::object({{"path", "keep.csv"}, {"rows", rows}})),
              "~/work/keep.csv already exists; pass overwrite: true to replace it (a backup is "
              "kept)");
    EXPECT_EQ(contents(target), "old\r\n");

    const auto dry = call(m_csvWrite, JSONValue::object({{"path", "keep.csv"}, {"rows", rows}}), true);
    EXPECT_EQ(dry.status, ToolStatus::simulated);
    EXPECT_EQ(get(dry.output, "wouldReplace"), true);
    EXPECT_EQ(get(dry.output, "lines"), 1);
    EXPECT_EQ(dry.summary, "Would write 1 CSV lines to ~/work/keep.csv");
    EXPECT_EQ(contents(target), "old\r\n");

    const auto result = call(m_csvWrite, JSONValue::object({{"path", "keep.csv"},
                                                            {"rows", rows},
                                                            {"overwrite", true}}));
    EXPECT_EQ(contents(target), "new\r\n");
    ASSERT_TRUE(get(result.output, "backupPath").isString());
    EXPECT_EQ(contents(*get(result.output, "backupPath").asString()), "old\r\n");
    ASSERT_EQ(result.artifacts.size(), 1u);

    folder("dir.csv");
    EXPECT_EQ(message(m_csvWrite, JSONValue::object({{"path", "dir.csv"},
                                                     {"rows", rows},
                                                     {"overwrite", true}})),
              "~/work/dir.csv is a directory");
}

TEST_F(DocumentDataToolsTest, JSONQueryAnswersQueriesAndOutlines) {
    file("d.json", R"({"items": [{"id": 1, "price": 5}, {"id": 2, "price": 15},
                                 {"id": 3, "price": 25}], "gone": null})");
    auto result = call(m_jsonQuery, JSONValue::object({{"path", "d.json"}, {"query", "items[0].id"}}));
    EXPECT_EQ(result.output, JSONValue::object({{"found", true}, {"result", 1}, {"count", 1},
                                                {"truncated", false}}));
    result = call(m_jsonQuery, JSONValue::object({{"path", "d.json"}, {"query", "items[*].id"},
                                                  {"limit", 2}}));
    EXPECT_EQ(get(result.output, "result"), JSONValue::array({1, 2}));
    EXPECT_EQ(get(result.output, "count"), 3);
    EXPECT_EQ(get(result.output, "truncated"), true);
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.summary, "3 values at items[*].id");
    result = call(m_jsonQuery, JSONValue::object({{"path", "d.json"}, {"query", "items[5]"}}));
    EXPECT_EQ(get(result.output, "found"), false);
    EXPECT_EQ(get(result.output, "result"), JSONValue());
    EXPECT_EQ(result.summary, "No value at items[5]");
    result = call(m_jsonQuery, JSONValue::object({{"path", "d.json"}, {"query", "gone"}}));
    EXPECT_EQ(get(result.output, "found"), true);
    EXPECT_EQ(result.summary, "1 value at gone");

    const auto longText = std::string(100, 'x');
    file("o.json", R"({"a": {"k": 1}, "b": [1, 2], "c": "hi", "d": null, "e": ")" + longText + "\"}");
    for (const auto* query : {"  ", "$"}) {
        result = call(m_jsonQuery, JSONValue::object({{"path", "o.json"}, {"query", query}}));
        EXPECT_EQ(get(result.output, "outline"), true);
        EXPECT_EQ(get(get(result.output, "result"), "a"), "object(1 keys)");
        EXPECT_EQ(get(get(result.output, "result"), "b"), "array(2)");
        EXPECT_EQ(get(get(result.output, "result"), "c"), "hi");
        EXPECT_EQ(get(get(result.output, "result"), "d"), "null");
        EXPECT_EQ(get(get(result.output, "result"), "e"),
                  std::string(80, 'x') + "\n… [output truncated: 20 more bytes]");
    }
    file("a.json", "[]");
    EXPECT_EQ(get(call(m_jsonQuery, JSONValue::object({{"path", "a.json"}})).output, "result"),
              JSONValue::object({{"type", "array"}, {"count", 0}, {"first", JSONValue()}}));
}

TEST_F(DocumentDataToolsTest, JSONQueryRefusals) {
    file("bad.json", "hello");
    EXPECT_EQ(message(m_jsonQuery, JSONValue::object({{"path", "bad.json"}})),
              "~/work/bad.json is not valid JSON");
    // A malformed query is refused before the file is looked at.
    EXPECT_THROW(requirements(m_jsonQuery, JSONValue::object({{"path", "none.json"},
                                                              {"query", "items[0"}})),
                 ToolError);
}

TEST(TextStatisticsTest, CountsLinesWordsCharactersAndTerms) {
    auto stats = TextStatistics::of("The cat and the dog", 3);
    EXPECT_EQ(stats.lines, 1);
    EXPECT_EQ(stats.words, 5);
    EXPECT_EQ(stats.characters, 19);
    EXPECT_EQ(stats.bytes, 19);
    EXPECT_EQ(stats.topTerms, (decltype(stats.topTerms){{"cat", 1}, {"dog", 1}}));

    const std::vector<std::pair<std::string, std::int64_t>> lines{
        {"", 0}, {"a\n\nb", 3}, {"a\n\nb\n", 3}, {"a\r\nb", 2}, {"a\rb\u2028" "c\u0085" "d", 4},
        {"\n", 1}};
    for (const auto& [text, count] : lines)
        EXPECT_EQ(TextStatistics::of(text, 3).lines, count) << text;

    stats = TextStatistics::of("Data, DATA; data! 2024 3rd go is Vous THE", 3);
    EXPECT_EQ(stats.words, 9);
    EXPECT_EQ(stats.topTerms, (decltype(stats.topTerms){{"data", 3}, {"3rd", 1}}));
    EXPECT_EQ(TextStatistics::of("go is go", 2).topTerms,
              (decltype(stats.topTerms){{"go", 2}, {"is", 1}}));
}

TEST(TextStatisticsTest, HandlesMultilingualText) {
    // French with accents, German with ß, Greek, Russian, Japanese and an emoji.
    const std::string text = "Élève, élève! Straße STRASSE\nΣοφία σοφία\nМосква москва\n"
                             "東京は大きい 👍🏽 e\u0301te\u0301";
    const auto stats = TextStatistics::of(text, 3);
    EXPECT_EQ(stats.lines, 4);
    EXPECT_EQ(stats.bytes, static_cast<std::int64_t>(text.size()));
    // The skin-tone emoji and each e with a combining accent are one character.
    EXPECT_EQ(stats.characters, 67);
    std::map<std::string, std::int64_t> terms(stats.topTerms.begin(), stats.topTerms.end());
    EXPECT_EQ(terms["élève"], 2);
    EXPECT_EQ(terms["straße"], 1);
    EXPECT_EQ(terms["strasse"], 1);
    EXPECT_EQ(terms["σοφία"], 2);
    EXPECT_EQ(terms["москва"], 2);
    EXPECT_EQ(terms["e\u0301te\u0301"], 1);
    EXPECT_GE(stats.words, 10);
}

TEST_F(DocumentDataToolsTest, TextStatsReadsFilesOrContent) {
    // Latin-1: two accented letters among 10 bytes.
    file("latin.txt", "caf\xE9 na\xEFve");
    auto result = call(m_textStats, JSONValue::object({{"path", "latin.txt"}, {"topTerms", 0}}));
    EXPECT_EQ(get(result.output, "bytes"), 12);
    EXPECT_EQ(get(result.output, "characters"), 10);
    EXPECT_EQ(get(result.output, "topTerms"), JSONValue::array());
    EXPECT_EQ(get(result.output, "uniqueTerms"), 2);
    result = call(m_textStats, JSONValue::object({{"content", "a b\nc"}}));
    EXPECT_EQ(result.summary, "2 lines, 3 words, 5 characters");
    EXPECT_EQ(requirements(m_textStats, JSONValue::object({{"content", "x"}})).capabilities.size(),
              0u);
    EXPECT_EQ(message(m_textStats, JSONValue::object({{"content", "x"}, {"path", "latin.txt"}})),
              "give path or content, not both");
    EXPECT_EQ(message(m_textStats, JSONValue::object({})), "give path or content");
}

} // namespace
} // namespace tarq::tools::test
