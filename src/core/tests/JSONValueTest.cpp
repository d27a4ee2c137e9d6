#include "core/JSONValue.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tarq {
namespace {

using Kind = JSONValue::Kind;

TEST(JSONValueTest, ParsesNumbersIntoIntOrNumber) {
    struct Case {
        const char* text;
        JSONValue expected;
    };
    const Case cases[] = {
        {"1", JSONValue(1)},
        {"1.0", JSONValue(1)},
        {"1e0", JSONValue(1)},
        {"1e3", JSONValue(1000)},
        {"-0", JSONValue(0)},
        {"1.5", JSONValue(1.5)},
        {"1e20", JSONValue(1e20)},
        {"9223372036854775807", JSONValue(std::numeric_limits<std::int64_t>::max())},
        {"-9223372036854775808", JSONValue(std::numeric_limits<std::int64_t>::min())},
        {"9223372036854775808", JSONValue(9223372036854775808.0)},
        {"18446744073709551616", JSONValue(18446744073709551616.0)},
    };
    for (const auto& c : cases) {
        JSONValue parsed = JSONValue::parse(c.text);
        EXPECT_EQ(parsed, c.expected) << c.text << " parsed as " << parsed.serialized();
        EXPECT_EQ(parsed.kind(), c.expected.kind()) << c.text;
    }
}

TEST(JSONValueTest, ParsesEveryCaseAndBareScalars) {
    JSONValue value = JSONValue::parse(R"({"a":[true,false,null,"x\u00e9\n"],"b":{"c":-2.25}})");
    EXPECT_EQ(value, JSONValue::object({
                         {"a", JSONValue::array({true, false, nullptr, "x\xC3\xA9\n"})},
                         {"b", JSONValue::object({{"c", -2.25}})},
                     }));
    EXPECT_EQ(JSONValue::parse("\"text\""), JSONValue("text"));
    EXPECT_EQ(JSONValue::parse(" null "), JSONValue());
    EXPECT_EQ(JSONValue::parse("true"), JSONValue(true));
}

TEST(JSONValueTest, DuplicateKeysKeepTheLaterValue) {
    EXPECT_EQ(JSONValue::parse(R"({"a":1,"a":2})"), JSONValue::object({{"a", 2}}));
    EXPECT_EQ(JSONValue::object({{"a", 1}, {"a", "later"}}), JSONValue::object({{"a", "later"}}));
}

TEST(JSONValueTest, RefusesMalformedInput) {
    const char* cases[] = {"", "   ", "{", "[1,]", "{\"a\" 1}", "tru", "1e400", "\"\xFF\"", "01", "[1] 2"};
    for (const char* text : cases)
        EXPECT_THROW(JSONValue::parse(text), JSONParseError) << "'" << text << "'";
}

std::string nested(int depth) {
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

TEST(JSONValueTest, BoundsNestingAt512Levels) {
    EXPECT_NO_THROW(JSONValue::parse(nested(JSONValue::kMaxDepth)));
    EXPECT_THROW(JSONValue::parse(nested(JSONValue::kMaxDepth + 1)), JSONParseError);
    try {
        JSONValue::parse(nested(100000));
        FAIL() << "a 100000-deep document was accepted";
    } catch (const JSONParseError& error) {
        EXPECT_NE(std::string(error.what()).find("512"), std::string::npos) << error.what();
    }
}

TEST(JSONValueTest, DestroysDeepValuesWithoutRecursion) {
    // Built in code, far past the parser's bound; recursive destruction would overflow the stack.
    JSONValue value = JSONValue::array();
    for (int i = 0; i < 200000; ++i) {
        JSONValue wrapper = JSONValue::object();
        wrapper.set("next", std::move(value));
        JSONValue::Array array;
        array.push_back(std::move(wrapper));
        value = JSONValue(std::move(array));
    }
    value = JSONValue();
    SUCCEED();
}

TEST(JSONValueTest, SerialisesWithSortedKeysAndUnescapedSlashes) {
    JSONValue value = JSONValue::object({{"b", 1}, {"a", "x/y"}, {"A", nullptr}});
    EXPECT_EQ(value.serialized(), R"({"A":null,"a":"x/y","b":1})");
    EXPECT_EQ(JSONValue::array({1, 2.5, "q\"\\\t\x01"}).serialized(), R"([1,2.5,"q\"\\\t\u0001"])");
    EXPECT_EQ(value.serialized(true), "{\n  \"A\" : null,\n  \"a\" : \"x/y\",\n  \"b\" : 1\n}");
    EXPECT_EQ(JSONValue::object().serialized(true), "{}");
    EXPECT_EQ(JSONValue::array({JSONValue::array()}).serialized(true), "[\n  []\n]");
}

TEST(JSONValueTest, WritesNumbersThatReadBack) {
    struct Case {
        JSONValue value;
        const char* text;
    };
    const Case cases[] = {
        {JSONValue(2.0), "2.0"},
        {JSONValue(2.5), "2.5"},
        {JSONValue(0.1), "0.1"},
        {JSONValue(-0.0), "-0.0"},
        {JSONValue(1e16), "1e+16"},
        {JSONValue(1.7976931348623157e308), "1.7976931348623157e+308"},
        {JSONValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.serialized(), c.text);
        EXPECT_EQ(JSONValue::parse(c.text).doubleValue(), c.value.doubleValue()) << c.text;
    }
    // A whole number comes back as an int, which is not equal to the number written.
    EXPECT_EQ(JSONValue::parse(JSONValue(2.0).serialized()), JSONValue(2));
    EXPECT_NE(JSONValue::parse(JSONValue(2.0).serialized()), JSONValue(2.0));
}

TEST(JSONValueTest, NonFiniteNumbersBecomeNullWhereTheyStand) {
    JSONValue value = JSONValue::object({
        {"nan", std::nan("")},
        {"inf", std::numeric_limits<double>::infinity()},
        {"kept", JSONValue::array({1, -std::numeric_limits<double>::infinity()})},
    });
    EXPECT_EQ(value.serialized(), R"({"inf":null,"kept":[1,null],"nan":null})");
}

TEST(JSONValueTest, InvalidUTF8IsReplacedWhenWriting) {
    EXPECT_EQ(JSONValue(std::string("a\xFF" "b")).serialized(), "\"a\xEF\xBF\xBD" "b\"");
    EXPECT_EQ(JSONValue::object({{std::string("k\xC3"), 1}}).serialized(), "{\"k\xEF\xBF\xBD\":1}");
}

TEST(JSONValueTest, EqualityDistinguishesCases) {
    EXPECT_NE(JSONValue(1), JSONValue(1.0));
    EXPECT_NE(JSONValue(1), JSONValue(true));
    EXPECT_NE(JSONValue(1), JSONValue("1"));
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    EXPECT_EQ(JSONValue(0.0).hash(), JSONValue(-0.0).hash());
    JSONValue nan(std::nan(""));
    EXPECT_NE(nan, nan);
    EXPECT_EQ(JSONValue::object({{"a", 1}, {"b", 2}}), JSONValue::object({{"b", 2}, {"a", 1}}));
    EXPECT_EQ(JSONValue::object({{"a", 1}, {"b", 2}}).hash(), JSONValue::object({{"b", 2}, {"a", 1}}).hash());
    EXPECT_NE(JSONValue::array({1, 2}), JSONValue::array({2, 1}));
    EXPECT_NE(JSONValue::object({{"a", 1}}), JSONValue::object({{"a", 1}, {"b", 1}}));
}

TEST(JSONValueTest, TypedAccessors) {
    EXPECT_EQ(JSONValue(3.0).intValue(), 3);
    EXPECT_EQ(JSONValue(3.5).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(9e15).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(-9e15).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(1e16).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(8999999999999999.0).intValue(), 8999999999999999);
    EXPECT_EQ(JSONValue(-8999999999999999.0).intValue(), -8999999999999999);
    EXPECT_EQ(JSONValue(std::nan("")).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(7).doubleValue(), 7.0);
    EXPECT_EQ(JSONValue(true).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(true).doubleValue(), std::nullopt);
    EXPECT_EQ(JSONValue(1).boolValue(), std::nullopt);
    EXPECT_EQ(JSONValue("7").intValue(), std::nullopt);
    EXPECT_EQ(JSONValue("7").stringValue(), "7");
    EXPECT_EQ(JSONValue(7).stringValue(), std::nullopt);
    EXPECT_TRUE(JSONValue().isNull());
    EXPECT_EQ(JSONValue::array({1}).arrayValue()->size(), 1u);
    EXPECT_FALSE(JSONValue::array({1}).objectValue());
    EXPECT_EQ(JSONValue(std::size_t(5)), JSONValue(5));
    EXPECT_TRUE(JSONValue(std::numeric_limits<std::uint64_t>::max()).isNumber());
}

TEST(JSONValueTest, DisplayString) {
    EXPECT_EQ(JSONValue("say \"hi\"").displayString(), "say \"hi\"");
    EXPECT_EQ(JSONValue(5).displayString(), "5");
    EXPECT_EQ(JSONValue().displayString(), "null");
    EXPECT_EQ(JSONValue::object({{"a", "/"}}).displayString(), R"({"a":"/"})");
}

TEST(JSONValueTest, Truthiness) {
    struct Case {
        JSONValue value;
        bool truthy;
    };
    const Case cases[] = {
        {JSONValue(false), false}, {JSONValue(0), false}, {JSONValue(0.0), false},
        {JSONValue(-0.0), false},  {JSONValue(""), false}, {JSONValue::array(), false},
        {JSONValue::object(), false}, {JSONValue(), false},
        {JSONValue(true), true}, {JSONValue(-1), true}, {JSONValue(std::nan("")), true},
        {JSONValue("false"), true}, {JSONValue("0"), true}, {JSONValue::array({nullptr}), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.isTruthy(), c.truthy) << c.value.serialized();
}

TEST(JSONValueTest, ValueAtPath) {
    JSONValue value = JSONValue::object({
        {"items", JSONValue::array({JSONValue::object({{"name", "a"}})})},
        {"0", "zero"},
        {"s", "text"},
    });
    struct Case {
        const char* path;
        std::optional<JSONValue> expected;
    };
    const Case cases[] = {
        {"", value},
        {"...", value},
        {"items.0.name", JSONValue("a")},
        {"items..0.name.", JSONValue("a")},
        {".items.+0.name", JSONValue("a")},
        {"items.-1", std::nullopt},
        {"items.5", std::nullopt},
        {"items.99999999999999999999", std::nullopt},
        {"0", JSONValue("zero")},
        {"s.length", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value.valueAtPath(c.path), c.expected) << "path '" << c.path << "'";
    EXPECT_EQ(JSONValue("x").valueAtPath("a"), std::nullopt);
}

TEST(JSONValueTest, WritesThroughKeysOnlyOnObjects) {
    JSONValue array = JSONValue::array({1});
    array.set("k", 2);
    EXPECT_EQ(array, JSONValue::array({1}));
    JSONValue text("t");
    text.set("k", 2);
    EXPECT_EQ(text, JSONValue("t"));

    JSONValue object = JSONValue::object({{"a", 1}, {"b", 2}});
    object.set("a", 3);
    object.remove("b");
    object.remove("missing");
    EXPECT_EQ(object, JSONValue::object({{"a", 3}}));
    EXPECT_EQ(object.find("b"), nullptr);
}

// Escaping as the writer must do it, one byte at a time.
std::string escapedByHand(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char code[7];
                std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(c));
                out += code;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

TEST(JSONValueTest, EscapesEveryByteThatNeedsItWhereverItStands) {
    // The writer scans eight bytes at a time: put each special byte at every
    // offset of texts around that width, alone and beside another one.
    for (const char special : {'"', '\\', '\n', '\x01', '\x1f', '\x7f', ' '}) {
        for (std::size_t length = 1; length <= 19; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, 'x');
                text[at] = special;
                EXPECT_EQ(JSONValue(text).serialized(), escapedByHand(text)) << length << " " << at;
                if (at + 1 < length) {
                    text[at + 1] = '\t';
                    EXPECT_EQ(JSONValue(text).serialized(), escapedByHand(text)) << length << " " << at;
                }
            }
        }
    }
    // A byte above ASCII anywhere gets the text checked as UTF-8.
    for (std::size_t at = 0; at < 17; ++at) {
        std::string text(17, 'y');
        text[at] = '\xFF';
        std::string expected = text;
        expected.replace(at, 1, "\xEF\xBF\xBD");
        EXPECT_EQ(JSONValue(text).serialized(), "\"" + expected + "\"") << at;
    }
    const std::string valid = "0123456789 ünïcödé \"q\"";
    EXPECT_EQ(JSONValue(valid).serialized(), escapedByHand(valid));
}

TEST(JSONValueTest, ObjectsKeepTheirMembersSortedWhateverTheOrderOfWriting) {
    const std::vector<std::string> sorted = {"", "A", "Z", "a", "ab", "abc", "b", "\xC3\xA9"};
    // Every rotation of the keys, written through each way of adding one.
    for (std::size_t start = 0; start < sorted.size(); ++start) {
        JSONObject byIndex, bySet, byEmplace, byInsert;
        JSONValue viaValue = JSONValue::object();
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const std::string& key = sorted[(start + i) % sorted.size()];
            byIndex[key] = JSONValue(key);
            bySet.insert_or_assign(key, JSONValue(key));
            byEmplace.emplace(key, JSONValue(key));
            byInsert.insert({key, JSONValue(key)});
            viaValue.set(key, JSONValue(key));
        }
        for (const auto* object : {&byIndex, &bySet, &byEmplace, &byInsert, viaValue.asObject()}) {
            std::vector<std::string> keys;
            for (const auto& [key, member] : *object) {
                keys.push_back(key);
                EXPECT_EQ(member, JSONValue(key));
            }
            EXPECT_EQ(keys, sorted);
            EXPECT_EQ(*object, byIndex);
        }
        EXPECT_EQ(JSONValue(byIndex).hash(), viaValue.hash());
    }
}

TEST(JSONValueTest, ObjectsAnswerAsAMapWould) {
    JSONObject object{{"b", 2}, {"a", 1}, {"b", 3}};
    EXPECT_EQ(object.size(), 2u);
    EXPECT_EQ(object.at("b"), JSONValue(2)); // a map keeps the first of a repeated key
    EXPECT_TRUE(object.contains("a"));
    EXPECT_EQ(object.count("c"), 0u);
    EXPECT_THROW((void)object.at("c"), std::out_of_range);
    EXPECT_EQ(object.find("c"), object.end());

    EXPECT_FALSE(object.emplace("a", 9).second);
    EXPECT_FALSE(object.try_emplace("a", 9).second);
    EXPECT_EQ(object.at("a"), JSONValue(1));
    EXPECT_FALSE(object.insert_or_assign("a", 9).second);
    EXPECT_EQ(object.at("a"), JSONValue(9));
    EXPECT_TRUE(object["c"].isNull());
    EXPECT_EQ(object.size(), 3u);

    EXPECT_EQ(object.erase("missing"), 0u);
    EXPECT_EQ(object.erase("b"), 1u);
    object.erase(object.find("c"));
    EXPECT_EQ(object, (JSONObject{{"a", 9}}));

    // Built from a range, the first of a repeated key stays; collected, the later.
    const std::vector<std::pair<std::string, JSONValue>> members = {{"k", 1}, {"j", 0}, {"k", 2}};
    EXPECT_EQ(JSONObject(members.begin(), members.end()), (JSONObject{{"j", 0}, {"k", 1}}));
    EXPECT_EQ(JSONObject::collect(members), (JSONObject{{"j", 0}, {"k", 2}}));
    const std::map<std::string, JSONValue> map = {{"y", 1}, {"x", 2}};
    EXPECT_EQ(JSONObject(map.begin(), map.end()), (JSONObject{{"x", 2}, {"y", 1}}));
}

TEST(JSONValueTest, ObjectsMatchAMapThroughRandomEdits) {
    // The same edits on an object and on a std::map, drawn from a fixed seed
    // over few keys, so that adds, replacements and removals all meet.
    std::mt19937 random(20261217);
    JSONObject object;
    std::map<std::string, JSONValue, std::less<>> map;
    const auto key = [&] { return std::string(1 + random() % 3, char('a' + random() % 6)); };
    for (int step = 0; step < 4000; ++step) {
        const std::string k = key();
        const JSONValue value(int(random() % 100));
        switch (random() % 5) {
        case 0: object.insert_or_assign(k, value); map.insert_or_assign(k, value); break;
        case 1: object.emplace(k, value); map.emplace(k, value); break;
        case 2: object[k] = value; map[k] = value; break;
        case 3: EXPECT_EQ(object.erase(k), map.erase(k)); break;
        default: EXPECT_EQ(object.contains(k), map.contains(k)); break;
        }
        ASSERT_EQ(object.size(), map.size());
        ASSERT_TRUE(std::equal(object.begin(), object.end(), map.begin(), map.end(),
                               [](const auto& lhs, const auto& rhs) { return lhs.first == rhs.first && lhs.second == rhs.second; }))
            << step;
    }
    // Written and read back, the object is the same and its text is the map's order.
    const JSONValue value(object);
    EXPECT_EQ(JSONValue::parse(value.serialized()), value);
}

TEST(JSONValueTest, RoundTripsRealisticDocument) {
    const std::string text =
        R"({"args":{"path":"/home/u/a b/ü.txt","recursive":true},"data":[1,2.5,-3,null,"\u2028"],)"
        R"("nested":{"deep":{"deeper":[{"x":[]},{"y":{}}]}},"url":"https://example.test/a/b?c=d"})";
    JSONValue value = JSONValue::parse(text);
    EXPECT_EQ(JSONValue::parse(value.serialized()), value);
    EXPECT_EQ(JSONValue::parse(value.serialized(true)), value);
    EXPECT_EQ(value.serialized(), JSONValue::parse(value.serialized()).serialized());
}

} // namespace
} // namespace tarq
