#include "providers/JSONScanner.h"

#include "core/JSONValue.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarq::providers {
namespace {

bool skipsWhole(std::string_view text) {
    JSONScanner scan(text);
    return scan.skip() && scan.atEnd();
}

TEST(JSONScannerTest, StringsReadAsTheFullParseReadsThem) {
    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        {"plain", R"("plain text")"},
        {"empty", R"("")"},
        {"short escapes", R"("a\"b\\c\/d\be\ff\ng\rh\ti")"},
        {"unicode escapes", R"("\u00e9\u20AC\u0041")"},
        {"surrogate pair", R"("\ud83d\ude00 and \uD834\uDD1E")"},
        {"escaped NUL", R"("a\u0000b")"},
        {"raw UTF-8", "\"résumé → 😀\""},
        {"escapes across vector blocks", R"("0123456789abcde\"0123456789abcdef\\0123456789\n")"},
        {"long", "\"" + std::string(100, 'x') + "é" + std::string(40, 'y') + "\""},
    };
    for (const auto& c : cases) {
        JSONScanner scan(c.text);
        JSONScanner::RawString raw;
        ASSERT_TRUE(scan.string(raw) && scan.atEnd()) << c.label;
        std::string buffer;
        EXPECT_EQ(JSONScanner::unescaped(raw, buffer), *JSONValue::parse(c.text).stringValue())
            << c.label;
    }
}

TEST(JSONScannerTest, SkipsValuesJSONAllows) {
    for (const std::string_view text : std::initializer_list<std::string_view>{
             "0", "-0", "42", "-12.50", "1e5", "1E+99", "2.5e-3", "123456789012345678", "true",
             "false", "null", "[]", "{}", R"( { "a" : [ 1 , { "b" : null } , "c" ] } )",
             "\t\r\n[\"x\"]\n", R"({"a":1,"a":2})"}) {
        EXPECT_TRUE(skipsWhole(text)) << text;
        EXPECT_NO_THROW(JSONValue::parse(text)) << text;
    }
}

TEST(JSONScannerTest, FailsOnWhatItDoesNotReadExactly) {
    const std::string deep =
        std::string(JSONScanner::kMaxDepth + 1, '[') + std::string(JSONScanner::kMaxDepth + 1, ']');
    for (const std::string_view text : std::initializer_list<std::string_view>{
             // not JSON
             "", " ", "01", "1.", "-", "+1", ".5", "1e", "nul", "truex", "[1,]", R"({"a":1,})",
             R"({"a" 1})", "{} x", "[1] [2]", "'a'", "\"abc", R"("\x")", R"("\u12")", "\"a\nb\"",
             "\"\xC3\x28\"", "\"\xED\xA0\x80\"", "\"\xF5\x80\x80\x80\"",
             // JSON that is left to the full parse
             R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", R"({"\u0061":1})", "1e100",
             "1234567890123456789", "\xEF\xBB\xBF{}", std::string_view(deep)}) {
        EXPECT_FALSE(skipsWhole(text)) << text;
    }
}

TEST(JSONScannerTest, IntegersHaveNoFractionOrExponent) {
    for (const auto& [text, value] : {std::pair<std::string_view, std::int64_t>{"42", 42},
                                      {"-7", -7},
                                      {"0", 0},
                                      {"-0", 0},
                                      {"999999999999999999", 999999999999999999}}) {
        JSONScanner scan(text);
        std::int64_t read = -1;
        EXPECT_TRUE(scan.integer(read) && scan.atEnd()) << text;
        EXPECT_EQ(read, value) << text;
    }
    for (const std::string_view text : {"4.0", "1e3", "1234567890123456789", "00", "-", "\"1\""}) {
        JSONScanner scan(text);
        std::int64_t read = 0;
        EXPECT_FALSE(scan.integer(read)) << text;
    }
}

TEST(JSONScannerTest, ObjectsHandEachMemberOverInOrder) {
    JSONScanner scan(R"({"type":"x","index":3,"skip":[{"a":"\""}],"delta":{"text":"a\nb"}})");
    std::string seen;
    JSONScanner::RawString type, text;
    std::int64_t index = 0;
    ASSERT_TRUE(scan.object([&](std::string_view key) {
        seen += std::string(key) + ";";
        if (key == "type")
            return scan.string(type);
        if (key == "index")
            return scan.integer(index);
        if (key == "delta")
            return scan.object([&](std::string_view) { return scan.string(text); });
        return scan.skip();
    }));
    EXPECT_TRUE(scan.atEnd());
    EXPECT_EQ(seen, "type;index;skip;delta;");
    EXPECT_TRUE(JSONScanner::equals(type, "x"));
    EXPECT_EQ(index, 3);
    std::string buffer;
    EXPECT_EQ(JSONScanner::unescaped(text, buffer), "a\nb");
}

// A handler that declines fails the whole scan, and a failed scan reads no further.
TEST(JSONScannerTest, EveryCutOfADocumentFailsWithoutReadingPastIt) {
    const std::string document =
        R"({"type":"content_block_delta","index":12,"delta":{"type":"text_delta","text":"é\"\ud83d\ude00 [1, 2.5e-3, true, null]"}})";
    ASSERT_TRUE(skipsWhole(document));
    for (std::size_t length = 0; length < document.size(); ++length) {
        // A copy of exactly the cut, so that the address sanitizer sees any read past it.
        const std::string cut = document.substr(0, length);
        EXPECT_FALSE(skipsWhole(cut)) << length;
    }
    JSONScanner scan(R"({"a":1,"b":2})");
    int members = 0;
    EXPECT_FALSE(scan.object([&](std::string_view) {
        ++members;
        return false;
    }));
    EXPECT_EQ(members, 1);
    EXPECT_TRUE(scan.failed());
    EXPECT_EQ(scan.peek(), '\0');
    EXPECT_FALSE(scan.skip());
}

} // namespace
} // namespace tarq::providers
