#include "core/Coding.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

// Written as a bare number of hundredths, by rules of its own; kept outside
// tarq to show the hooks are found through the type's own namespace.
namespace ledger {
struct Money {
    std::int64_t cents = 0;
    bool operator==(const Money&) const = default;
};
tarq::JSONValue tarqEncode(const Money& value, tarq::DateForm) {
    return tarq::JSONValue(value.cents);
}
Money tarqDecode(std::type_identity<Money>, const tarq::JSONValue& json, tarq::DateForm dates) {
    const auto cents = tarq::decode<std::int64_t>(json, dates);
    if (cents < 0)
        throw tarq::DecodingError(tarq::DecodingError::Kind::dataCorrupted,
                                  "money cannot be negative");
    return Money{cents};
}
} // namespace ledger

namespace tarq {
namespace {

using ledger::Money;

enum class Status { queued, running };
TARQ_ENUM(Status, (queued, "QUEUED"), (running, "RUNNING"));

enum class Tier { readOnly, low, medium, high };
TARQ_ENUM_INTEGERS(Tier, readOnly, low, medium, high);

// A case whose name is a C++ keyword.
enum class Effect { read, write, defaultEffect };
TARQ_ENUM(Effect, read, write, (defaultEffect, "default"));

struct Item {
    std::string name;
    std::optional<std::int64_t> count;
    bool operator==(const Item&) const = default;
};
TARQ_CODABLE(Item, name, count);

// The cases of a union, nested as records often nest them.
struct Content {
    struct Text {
        static constexpr std::string_view caseName = "text";
        std::string value;
        bool operator==(const Text&) const = default;
    };
    struct Result {
        static constexpr std::string_view caseName = "toolResult";
        std::string toolUseID;
        std::vector<Item> content;
        bool isError = false;
        bool operator==(const Result&) const = default;
    };
    struct Auto {
        static constexpr std::string_view caseName = "auto";
        bool operator==(const Auto&) const = default;
    };
};
TARQ_CODABLE(Content::Text, (value, "_0"));
TARQ_CODABLE(Content::Result, toolUseID, content, isError);

using Text = Content::Text;
using Result = Content::Result;
using Auto = Content::Auto;
using Part = std::variant<Text, Result, Auto>;

struct Record {
    std::string id;
    Status status = Status::queued;
    Tier tier = Tier::readOnly;
    Effect effect = Effect::read;
    std::optional<std::string> note;
    Date createdAt;
    std::optional<Date> finishedAt;
    double score = 0;
    std::uint8_t retries = 0;
    std::vector<Part> parts;
    std::map<std::string, Item> byName;
    std::set<std::string> tags;
    JSONValue data;
    Item main;
    Money price;
    std::string className;
    bool operator==(const Record&) const = default;
};
TARQ_CODABLE(Record, id, status, tier, effect, note, createdAt, finishedAt, score, retries, parts,
             byName, tags, data, main, price, (className, "class"));

// 2024-05-01T12:00:00Z
const Date kMayDay = Date::fromUnixSeconds(1714564800.0);

Record sampleRecord() {
    return Record{
        .id = "R1",
        .status = Status::running,
        .tier = Tier::medium,
        .effect = Effect::defaultEffect,
        .note = std::nullopt,
        .createdAt = kMayDay,
        .finishedAt = kMayDay.addingSeconds(90),
        .score = 2.5,
        .retries = 3,
        .parts = {Text{"hello"}, Result{"call-1", {Item{"a", 1}}, false}, Auto{}},
        .byName = {{"x", Item{"x", std::nullopt}}},
        .tags = {"b", "a"},
        .data = JSONValue::object({{"k", JSONValue::array({1, "two", nullptr})}}),
        .main = Item{"main", 7},
        .price = Money{1250},
        .className = "Widget",
    };
}

// The stored form of sampleRecord(), written out by hand.
JSONValue sampleJSON() {
    return JSONValue::object({
        {"id", "R1"},
        {"status", "RUNNING"},
        {"tier", 2},
        {"effect", "default"},
        {"createdAt", 736257600.0},
        {"finishedAt", 736257690.0},
        {"score", 2.5},
        {"retries", 3},
        {"parts", JSONValue::array({
                      JSONValue::object({{"text", JSONValue::object({{"_0", "hello"}})}}),
                      JSONValue::object(
                          {{"toolResult",
                            JSONValue::object({{"toolUseID", "call-1"},
                                               {"content", JSONValue::array({JSONValue::object(
                                                               {{"name", "a"}, {"count", 1}})})},
                                               {"isError", false}})}}),
                      JSONValue::object({{"auto", JSONValue::object()}}),
                  })},
        {"byName", JSONValue::object({{"x", JSONValue::object({{"name", "x"}})}})},
        {"tags", JSONValue::array({"a", "b"})},
        {"data", JSONValue::object({{"k", JSONValue::array({1, "two", nullptr})}})},
        {"main", JSONValue::object({{"name", "main"}, {"count", 7}})},
        {"price", 1250},
        {"class", "Widget"},
    });
}

// The member at `path` (dot-separated) replaced by `value`, or removed when
// `value` is absent.
JSONValue withMember(JSONValue json, std::string_view path, std::optional<JSONValue> value) {
    JSONValue* target = &json;
    std::string_view rest = path;
    for (auto dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
        const std::string_view segment = rest.substr(0, dot);
        rest.remove_prefix(dot + 1);
        if (auto* elements = target->asArray())
            target = &(*elements)[std::stoul(std::string(segment))];
        else
            target = &target->asObject()->find(segment)->second;
    }
    if (value)
        target->set(rest, *value);
    else
        target->remove(rest);
    return json;
}

TEST(CodingTest, WritesTheStoredFormAndReadsItBack) {
    const JSONValue json = encode(sampleRecord());
    EXPECT_EQ(json, sampleJSON());
    EXPECT_EQ(json.find("note"), nullptr) << "an absent optional is left out, not null";
    EXPECT_EQ(decode<Record>(json), sampleRecord());
    // The same through text, where whole doubles come back as integers.
    EXPECT_EQ(decode<Record>(JSONValue::parse(json.serialized())), sampleRecord());
}

TEST(CodingTest, MissingOrNullOptionalsAreAbsentAndUnknownMembersIgnored) {
    struct Case {
        const char* label;
        JSONValue json;
        std::optional<Date> finishedAt;
    };
    const Case cases[] = {
        {"present", sampleJSON(), kMayDay.addingSeconds(90)},
        {"missing", withMember(sampleJSON(), "finishedAt", std::nullopt), std::nullopt},
        {"null", withMember(sampleJSON(), "finishedAt", JSONValue()), std::nullopt},
    };
    for (const auto& c : cases) {
        Record expected = sampleRecord();
        expected.finishedAt = c.finishedAt;
        EXPECT_EQ(decode<Record>(c.json), expected) << c.label;
    }

    JSONValue extra = withMember(sampleJSON(), "unknown", JSONValue::array());
    extra = withMember(extra, "main.extra", true);
    extra = withMember(extra, "parts.0.notACase", 1); // not counted as a case key
    EXPECT_EQ(decode<Record>(extra), sampleRecord());
}

TEST(CodingTest, DecodingFailuresNameThePathAndTheProblem) {
    using Kind = DecodingError::Kind;
    struct Case {
        const char* path;
        std::optional<JSONValue> value; // absent: the member is removed
        const char* message;
        Kind kind;
    };
    const Case cases[] = {
        {"id", std::nullopt, "key \"id\": required member is missing", Kind::keyNotFound},
        {"id", 5, "key \"id\": expected a string, found an integer", Kind::typeMismatch},
        {"id", nullptr, "key \"id\": expected a string, found null", Kind::valueNotFound},
        {"data", std::nullopt, "key \"data\": required member is missing", Kind::keyNotFound},
        {"status", "running", "key \"status\": \"running\" is not a case of Status",
         Kind::dataCorrupted},
        {"effect", "defaultEffect", "key \"effect\": \"defaultEffect\" is not a case of Effect",
         Kind::dataCorrupted},
        {"tier", 4, "key \"tier\": 4 is not a case of Tier", Kind::dataCorrupted},
        {"tier", "2", "key \"tier\": expected an integer, found a string", Kind::typeMismatch},
        {"retries", 256, "key \"retries\": the integer 256 is out of range", Kind::dataCorrupted},
        {"retries", 1.5, "key \"retries\": expected an integer, found a number",
         Kind::typeMismatch},
        {"score", "2.5", "key \"score\": expected a number, found a string", Kind::typeMismatch},
        {"createdAt", "2024-05-01T12:00:00Z",
         "key \"createdAt\": expected a number, found a string", Kind::typeMismatch},
        {"tags", JSONValue::object(), "key \"tags\": expected an array, found an object",
         Kind::typeMismatch},
        {"byName.x.name", false,
         "key \"byName\", key \"x\", key \"name\": expected a string, "
         "found a boolean",
         Kind::typeMismatch},
        {"main.name", std::nullopt, "key \"main\", key \"name\": required member is missing",
         Kind::keyNotFound},
        {"price", -1, "key \"price\": money cannot be negative", Kind::dataCorrupted},
        {"parts.0.text._0", 3,
         "key \"parts\", index 0, key \"text\", key \"_0\": expected a string, found an integer",
         Kind::typeMismatch},
        {"parts.0.text", std::nullopt,
         "key \"parts\", index 0: Invalid number of keys found, expected one.", Kind::typeMismatch},
        {"parts.0.auto", JSONValue::object(),
         "key \"parts\", index 0: Invalid number of keys found, expected one.", Kind::typeMismatch},
        {"parts.2.auto", true,
         "key \"parts\", index 2, key \"auto\": expected an object, found a boolean",
         Kind::typeMismatch},
        {"parts.1.toolResult.isError", std::nullopt,
         "key \"parts\", index 1, key \"toolResult\", key \"isError\": required member is "
         "missing",
         Kind::keyNotFound},
        {"parts.1.toolResult.content.0.count", "1",
         "key \"parts\", index 1, key \"toolResult\", key \"content\", index 0, key \"count\": "
         "expected an integer, found a string",
         Kind::typeMismatch},
    };
    for (const auto& c : cases) {
        const JSONValue json = withMember(sampleJSON(), c.path, c.value);
        try {
            decode<Record>(json);
            ADD_FAILURE() << c.message << ": decoded";
        } catch (const DecodingError& error) {
            EXPECT_STREQ(error.what(), c.message);
            EXPECT_EQ(error.kind(), c.kind) << c.message;
        }
    }
}

TEST(CodingTest, UnionNeedsExactlyOneCaseKey) {
    EXPECT_EQ(decode<Part>(JSONValue::object(
                  {{"text", JSONValue::object({{"_0", "a"}, {"other", 1}})}, {"image", 1}})),
              Part(Text{"a"}));
    EXPECT_EQ(decode<Part>(JSONValue::object({{"auto", JSONValue::object({{"x", 1}})}})),
              Part(Auto{}));

    const JSONValue invalid[] = {
        JSONValue::object(),
        JSONValue::object({{"image", JSONValue::object()}}),
        JSONValue::object(
            {{"text", JSONValue::object({{"_0", "a"}})}, {"auto", JSONValue::object()}}),
    };
    for (const auto& json : invalid) {
        try {
            decode<Part>(json);
            ADD_FAILURE() << json.serialized() << ": decoded";
        } catch (const DecodingError& error) {
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.")
                << json.serialized();
            EXPECT_TRUE(error.path().empty());
        }
    }
    EXPECT_THROW(decode<Part>(JSONValue("text")), DecodingError);
}

TEST(CodingTest, EnumerationsByTextOrInteger) {
    EXPECT_EQ(enumName(Status::running), "RUNNING");
    EXPECT_EQ(enumFromName<Status>("QUEUED"), Status::queued);
    EXPECT_EQ(enumFromName<Status>("queued"), std::nullopt);
    EXPECT_EQ(enumName(Tier::high), "high");
    EXPECT_EQ(encode(Tier::high), JSONValue(3));
    EXPECT_EQ(decode<Tier>(JSONValue(1.0)), Tier::low);
    EXPECT_EQ(encode(std::vector{Effect::write, Effect::defaultEffect}),
              JSONValue::array({"write", "default"}));
}

TEST(CodingTest, NumbersFollowTheReadersRules) {
    EXPECT_EQ(decode<int>(JSONValue(3.0)), 3);
    EXPECT_THROW(decode<int>(JSONValue(3.5)), DecodingError);
    EXPECT_THROW(decode<int>(JSONValue(true)), DecodingError);
    EXPECT_THROW(decode<std::int8_t>(JSONValue(-129)), DecodingError);
    EXPECT_THROW(decode<std::uint32_t>(JSONValue(-1)), DecodingError);
    EXPECT_EQ(decode<std::int64_t>(JSONValue(std::numeric_limits<std::int64_t>::min())),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(decode<double>(JSONValue(7)), 7.0);
    EXPECT_THROW(decode<bool>(JSONValue(1)), DecodingError);
    EXPECT_EQ(encode(std::uint64_t{1} << 63), JSONValue(9223372036854775808.0));
}

TEST(CodingTest, ContainersOfEveryKind) {
    using Nested = std::map<std::string, std::vector<std::optional<int>>>;
    const Nested value{{"a", {1, std::nullopt}}, {"b", {}}};
    const JSONValue json =
        JSONValue::object({{"a", JSONValue::array({1, nullptr})}, {"b", JSONValue::array()}});
    EXPECT_EQ(encode(value), json);
    EXPECT_EQ(decode<Nested>(json), value);
    EXPECT_EQ(decode<std::set<int>>(JSONValue::array({3, 1, 3})), (std::set<int>{1, 3}));
    EXPECT_EQ(decode<JSONValue>(JSONValue()), JSONValue());
}

TEST(CodingTest, DatesInEachForm) {
    const Date date = kMayDay.addingSeconds(0.75);
    struct Case {
        DateForm form;
        JSONValue json;
    };
    const Case cases[] = {
        {DateForm::referenceSeconds, JSONValue(736257600.75)},
        {DateForm::unixMilliseconds, JSONValue(1714564800750.0)},
        {DateForm::iso8601, JSONValue("2024-05-01T12:00:00Z")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(date, c.form), c.json) << c.json.serialized();
        EXPECT_EQ(decode<Date>(c.json, c.form), c.form == DateForm::iso8601 ? kMayDay : date)
            << c.json.serialized();
    }
    EXPECT_EQ(decode<Date>(JSONValue(1714564800000), DateForm::unixMilliseconds), kMayDay);
}

TEST(CodingTest, ExchangedJSONCarriesISODatesAndReadsBack) {
    Record record = sampleRecord();
    record.score = 4.0;
    const JSONValue json = jsonEncoding(record);
    EXPECT_EQ(*json.find("createdAt"), JSONValue("2024-05-01T12:00:00Z"));
    EXPECT_EQ(*json.find("finishedAt"), JSONValue("2024-05-01T12:01:30Z"));
    EXPECT_EQ(*json.find("score"), JSONValue(4)) << "a whole number reads back as an integer";
    EXPECT_EQ(jsonDecode<Record>(json), record);

    const JSONValue badDate = withMember(json, "createdAt", "2024-05-01T12:00:00.000Z");
    try {
        jsonDecode<Record>(badDate);
        ADD_FAILURE() << "decoded a date with a fraction";
    } catch (const DecodingError& error) {
        EXPECT_STREQ(error.what(), "key \"createdAt\": expected an ISO 8601 date such as "
                                   "\"2024-05-01T12:00:00Z\", found \"2024-05-01T12:00:00.000Z\"");
    }
}

TEST(CodingTest, ExchangeRefusesWhatJSONCannotCarry) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();

    Record record = sampleRecord();
    record.score = infinity;
    EXPECT_NO_THROW(encode(record)) << "the stored form keeps it; the writer shows null";
    const std::function<void()> failures[] = {
        [&] { jsonEncoding(record); },
        [&] {
            Record withData = sampleRecord();
            withData.data = JSONValue::object({{"list", JSONValue::array({1, nan})}});
            jsonEncoding(withData);
        },
        [&] {
            Record ancient = sampleRecord();
            ancient.createdAt = Date::fromUnixSeconds(-1e12);
            jsonEncoding(ancient);
        },
    };
    const char* messages[] = {
        "key \"score\": the number inf cannot be written as JSON",
        "key \"data\", key \"list\", index 1: the number nan cannot be written as JSON",
        "key \"createdAt\": the date -1000978307200 seconds after 2001-01-01 lies outside the "
        "years 0001 to 9999",
    };
    for (std::size_t i = 0; i < std::size(failures); ++i) {
        try {
            failures[i]();
            ADD_FAILURE() << messages[i] << ": encoded";
        } catch (const EncodingError& error) {
            EXPECT_STREQ(error.what(), messages[i]);
        }
    }

    const JSONValue withNaN = withMember(jsonEncoding(sampleRecord()), "data", JSONValue(nan));
    try {
        jsonDecode<Record>(withNaN);
        ADD_FAILURE() << "decoded a NaN";
    } catch (const DecodingError& error) {
        EXPECT_STREQ(error.what(), "key \"data\": the number nan cannot be written as JSON");
    }
}

} // namespace
} // namespace tarq
