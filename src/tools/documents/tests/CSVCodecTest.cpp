#include "tools/documents/CSVCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarq::tools {
namespace {

using Rows = std::vector<CSVCodec::Row>;

struct ParseCase {
    const char* name;
    std::string text;
    char delimiter;
    Rows rows;
};

TEST(CSVCodecTest, ParsesRecordsQuotesAndMalformedText) {
    const std::vector<ParseCase> cases{
        {"crlf", "a,b\r\nc,d", ',', {{"a", "b"}, {"c", "d"}}},
        {"lone cr", "a,b\rc,d", ',', {{"a", "b"}, {"c", "d"}}},
        {"lone lf and final break", "a,b\nc,d\n", ',', {{"a", "b"}, {"c", "d"}}},
        {"empty line", "a,b\r\n\r\nc,d", ',', {{"a", "b"}, {""}, {"c", "d"}}},
        {"quoted delimiter", "\"x, y\",z", ',', {{"x, y", "z"}}},
        {"doubled quotes", "\"say \"\"hi\"\"\"", ',', {{"say \"hi\""}}},
        {"quoted line feed", "\"a\nb\",c", ',', {{"a\nb", "c"}}},
        {"quoted crlf kept", "\"a\r\nb\"", ',', {{"a\r\nb"}}},
        {"text after closing quote", "\"ab\"cd,e", ',', {{"abcd", "e"}}},
        {"unclosed quote", "a,\"b", ',', {{"a", "b"}}},
        {"lone opening quote", "a,\"", ',', {{"a", ""}}},
        {"trailing delimiter", "a,", ',', {{"a", ""}}},
        {"empty quoted field", "\"\"", ',', {{""}}},
        {"empty text", "", ',', {}},
        {"mark only", "\xEF\xBB\xBF", ',', {}},
        {"mark dropped", "\xEF\xBB\xBFid,name", ',', {{"id", "name"}}},
        {"space before quote", "a, \"b\"", ',', {{"a", " \"b\""}}},
        {"quote inside field", "ab\"c", ',', {{"ab\"c"}}},
        {"semicolon", "a;b,c", ';', {{"a", "b,c"}}},
        {"tab", "a\tb", '\t', {{"a", "b"}}},
        // A delimiter carrying a combining mark is one character, not the delimiter.
        {"combined delimiter", "a,\xCC\x81" "b,c", ',', {{"a,\xCC\x81" "b", "c"}}},
        {"accented cells", "é,ü\n", ',', {{"é", "ü"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSVCodec::parse(c.text, c.delimiter), c.rows) << c.name;
}

TEST(CSVCodecTest, DetectsTheDelimiter) {
    const std::vector<std::pair<std::string, char>> cases{
        {"a;b;c\n1;2;3\n", ';'},
        {"a,b;c\n1,2;3\n", ','},        // both split in two; the comma comes first
        {"a\tb\n1\t2\t3\n", ','},       // tab counts differ, nothing else splits
        {"name\nalice\nbob\n", ','},    // one column
        {"", ','},
        {"a|b|c|d\n1|2|3|4", '|'},
        {"a,b\n\n\n1,2\r\n", ','},      // empty lines are skipped
        {"a;b;c\r1;2;3\u2028" "4;5;6", ';'},
        {"\"x;y\",b\n1,2\n", ','},       // quoted delimiters do not split
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CSVCodec::detectDelimiter(text), expected) << text;
}

TEST(CSVCodecTest, RecognisesAHeaderRow) {
    const std::vector<std::pair<Rows, bool>> cases{
        {{{"name", "age"}, {"bob", "3"}}, true},
        {{{"name", "1,5"}}, false},
        {{{"a", "a"}}, false},
        {{{"name", ""}}, false},
        {{{"name", " \t"}}, false},
        {{{"name", " a "}, {"x"}}, true},
        {{{" a", "a "}}, false}, // equal once trimmed
        {{{"x", "12"}}, false},
        {{{"x", "-3.5"}}, false},
        {{{"x", "1e3"}}, false},
        {{{"x", "inf"}}, false},
        {{{"x", "nan"}}, false},
        {{{"x", "12abc"}}, true},
        {{}, false},
        {{{}}, false},
    };
    for (const auto& [rows, expected] : cases)
        EXPECT_EQ(CSVCodec::looksLikeHeader(rows), expected)
            << (rows.empty() || rows[0].empty() ? "" : rows[0][0] + "|" + rows[0].back());
}

TEST(CSVCodecTest, EncodesWithMinimalQuotingAndCRLF) {
    EXPECT_EQ(CSVCodec::encode({{"a b", " lead", "trail ", "x,y", "say \"hi\"", ""},
                                {"line\nbreak", "nel\u0085", "ok"}},
                               ','),
              "a b,\" lead\",\"trail \",\"x,y\",\"say \"\"hi\"\"\",\r\n"
              "\"line\nbreak\",\"nel\u0085\",ok\r\n");
    EXPECT_EQ(CSVCodec::encode({{"x,y", "a;b"}}, ';'), "x,y;\"a;b\"\r\n");
    EXPECT_EQ(CSVCodec::encode({{}, {"a"}}, ','), "\r\na\r\n");
    EXPECT_EQ(CSVCodec::encode({}, ','), "\r\n");
}

TEST(CSVCodecTest, EncodedTablesParseBack) {
    const Rows table{{"id", "note"}, {"1", "comma, quote \" and\r\nbreak"}, {"2", " padded "},
                     {"3", ""}};
    for (const char delimiter : {',', ';', '\t', '|'})
        EXPECT_EQ(CSVCodec::parse(CSVCodec::encode(table, delimiter), delimiter), table);
}

} // namespace
} // namespace tarq::tools
