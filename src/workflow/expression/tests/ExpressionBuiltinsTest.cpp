#include "workflow/expression/ExpressionEvaluator.h"

#include "workflow/expression/tests/ExpressionTestSupport.h"

namespace tarq::workflow {
namespace {

using testing::Fails;

ExpressionContext sampleContext(std::string timeZone = "UTC") {
    auto context = testing::fixedContext(std::move(timeZone));
    context.vars = {
        {"o", JSONValue::object({{"b", 1}, {"a", 2}, {"B", 3}})},
        {"withNull", JSONValue::object({{"a", JSONValue()}})},
        {"list", JSONValue::array({"a", 1, JSONValue(), true})},
        {"obj", JSONValue::object({{"z", 1}, {"y", "/"}})},
    };
    return context;
}

TEST(ExpressionBuiltinsTest, TextFunctions) {
    testing::expectRows(
        {
            {"len('')", JSONValue(0)},
            {"len(null)", JSONValue(0)},
            {"len(vars.o)", JSONValue(3)},
            {"len([1, 2])", JSONValue(2)},
            {"len('e\xCC\x81')", JSONValue(1)},
            {"len('\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB')", JSONValue(1)}, // woman + ZWJ + laptop
            {"len(true)", Fails{"len() expects a string, list or object, got a boolean", 0}},
            {"len(3)", Fails{"len() expects a string, list or object, got a number"}},
            {"len()", Fails{"len() takes 1 argument, got 0"}},
            {"len(1 / 0, 2)", Fails{"division by zero", 6}},

            {"contains('abc', '')", JSONValue(false)},
            {"contains('abc', 'B')", JSONValue(false)},
            {"contains('abc', 'bc')", JSONValue(true)},
            {"contains('a.c', '.')", JSONValue(true)},
            {"contains('e\xCC\x81t\xC3\xA9', '\xC3\xA9t')", JSONValue(true)},
            {"contains('e\xCC\x81', 'e')", JSONValue(false)},
            {"contains('a\r\nb', '\n')", JSONValue(true)},
            {"contains('abc', 1)", Fails{"contains() expects a string to search for, got a number"}},
            {"contains([1, 2], 2.0)", JSONValue(true)},
            {"contains([[1]], [1.0])", JSONValue(false)},
            {"contains([], null)", JSONValue(false)},
            {"contains(vars.withNull, 'a')", JSONValue(true)},
            {"contains(vars.o, 1)", Fails{"contains() expects a key, got a number"}},
            {"contains(null, 1 == 1)", JSONValue(false)},
            {"contains(5, 1)", Fails{"contains() expects a string, list or object, got a number"}},
            {"contains('a')", Fails{"contains() takes 2 arguments, got 1"}},

            {"startsWith('abc', '')", JSONValue(true)},
            {"startsWith('abc', 'ab')", JSONValue(true)},
            {"startsWith('\xC3\xA9t\xC3\xA9', 'e\xCC\x81')", JSONValue(true)},
            {"startsWith('e\xCC\x81', 'e')", JSONValue(false)},
            {"endsWith('abc', 'bc')", JSONValue(true)},
            {"endsWith('abc', 'B')", JSONValue(false)},
            {"endsWith(1, 'a')", Fails{"endsWith() expects a string, got a number"}},
            {"startsWith('a', null)", Fails{"startsWith() expects a string, got null"}},

            {"lower('\xC3\x84pfel ABC')", JSONValue("\xC3\xA4pfel abc")},
            {"upper('stra\xC3\x9F" "e')", JSONValue("STRASSE")},
            {"upper('i')", JSONValue("I")},
            {"lower(1)", Fails{"lower() expects a string, got a number"}},
            {"trim(' \\t\\n a b \\r\\n\xE2\x80\x83')", JSONValue("a b")},
            {"trim('   ')", JSONValue("")},
            {"trim('a', 'b')", Fails{"trim() takes 1 argument, got 2"}},

            {"split('a,,b', ',')", JSONValue::array({"a", "", "b"})},
            {"split(',a,', ',')", JSONValue::array({"", "a", ""})},
            {"split('', ',')", JSONValue::array({""})},
            {"split('abc', ',')", JSONValue::array({"abc"})},
            {"split('a::b', '::')", JSONValue::array({"a", "b"})},
            {"split('a\r\nb', '\n')", JSONValue::array({"a\r", "b"})},
            {"split(5, '')", Fails{"split() needs a non-empty separator"}},
            {"split(5, ',')", Fails{"split() expects a string, got a number"}},
            {"split('a', 1)", Fails{"split() expects a string, got a number"}},
            {"split('a')", Fails{"split() takes 2 arguments, got 1"}},

            {"join(vars.list)", JSONValue("a,1,null,true")},
            {"join([vars.obj, 1.5], ' | ')", JSONValue("{\"y\":\"/\",\"z\":1} | 1.5")},
            {"join(null)", JSONValue("")},
            {"join([])", JSONValue("")},
            {"join('ab')", Fails{"join() expects a list, got a string"}},
            {"join('ab', 1)", Fails{"join() expects a string, got a number"}},

            {"replace('aaa', 'aa', 'b')", JSONValue("ba")},
            {"replace('a.b.c', '.', '')", JSONValue("abc")},
            {"replace('abc', 'b', 'bb')", JSONValue("abbc")},
            {"replace('Abc', 'a', 'x')", JSONValue("Abc")},
            {"replace('a\r\nb', '\r', '')", JSONValue("a\nb")},
            {"replace('abc', '', 'x')", Fails{"replace() needs a non-empty search string"}},
            {"replace(1, '', 'x')", Fails{"replace() needs a non-empty search string"}},
            {"replace(1, 'a', 'x')", Fails{"replace() expects a string, got a number"}},
            {"replace('a', 'a', 1)", Fails{"replace() expects a string, got a number"}},
        },
        sampleContext());
}

TEST(ExpressionBuiltinsTest, PathFunctions) {
    testing::expectRows(
        {
            {"basename('/tmp/scratch.tiff')", JSONValue("scratch.tiff")},
            {"basename('/tmp/')", JSONValue("tmp")},
            {"basename('scratch///')", JSONValue("scratch")},
            {"basename('/')", JSONValue("/")},
            {"basename('')", JSONValue("")},
            {"dirname('/tmp/scratch.tiff')", JSONValue("/tmp")},
            {"dirname('/tmp/lock/')", JSONValue("/tmp")},
            {"dirname('/tmp/')", JSONValue("/")},
            {"dirname('/tmp')", JSONValue("/")},
            {"dirname('/')", JSONValue("/")},
            {"dirname('scratch.tiff')", JSONValue("")},
            {"dirname('a//b')", JSONValue("a")},
            {"extname('/tmp/scratch.tiff')", JSONValue(".tiff")},
            {"extname('archive.tar.gz')", JSONValue(".gz")},
            {"extname('/tmp/scratch')", JSONValue("")},
            {"extname('/tmp/')", JSONValue("")},
            {"extname('/home/.profile')", JSONValue("")},
            {"extname('/a.b/c')", JSONValue("")},
            {"basename(1)", Fails{"basename() expects a string, got a number"}},
            {"joinPath('a/', '/b', 'c')", JSONValue("a/b/c")},
            {"joinPath('', 'x')", JSONValue("x")},
            {"joinPath('/', 'x')", JSONValue("/x")},
            {"joinPath('a//', 'b')", JSONValue("a//b")},
            {"joinPath('/a', '', '/b/')", JSONValue("/a/b/")},
            {"joinPath('a', 1)", Fails{"joinPath() expects a string, got a number"}},
            {"joinPath()", Fails{"joinPath() needs at least one argument"}},
        },
        sampleContext());
}

TEST(ExpressionBuiltinsTest, JSONAndConversionFunctions) {
    testing::expectRows(
        {
            {"toJSON(vars.obj)", JSONValue("{\"y\":\"/\",\"z\":1}")},
            {"toJSON('a')", JSONValue("\"a\"")},
            {"fromJSON('[1, 2.5, {\"a\": null}]')", JSONValue::array({1, 2.5, JSONValue::object({{"a", JSONValue()}})})},
            {"fromJSON('\"x\"')", JSONValue("x")},
            {"fromJSON('[1, 2')", Fails{"fromJSON() could not parse its argument as JSON"}},
            {"fromJSON('')", Fails{"fromJSON() could not parse its argument as JSON"}},
            {"fromJSON(1)", Fails{"fromJSON() expects a string, got a number"}},

            {"number(' 42 ')", JSONValue(42)},
            {"number('\\t-7')", JSONValue(-7)},
            {"number('+7')", JSONValue(7)},
            {"number('\u00A042\\t')", JSONValue(42)},
            {"number('\u3000\u2009-7\u202F')", JSONValue(-7)},
            {"number('42\u2028')", Fails{"number() cannot convert \"42\u2028\""}},
            {"number('+-7')", Fails{"number() cannot convert \"+-7\""}},
            {"number('4.0')", JSONValue(4.0)},
            {"number('1e3')", JSONValue(1000.0)},
            {"number('.5')", JSONValue(0.5)},
            {"number('0x1p3')", JSONValue(8.0)},
            {"number('9223372036854775808')", JSONValue(9223372036854775808.0)},
            {"number(2.5)", JSONValue(2.5)},
            {"number(true)", JSONValue(1)},
            {"number(false)", JSONValue(0)},
            {"number('42\\n')", Fails{"number() cannot convert \"42\n\""}},
            {"number('inf')", Fails{"number() cannot convert \"inf\""}},
            {"number('nan')", Fails{"number() cannot convert \"nan\""}},
            {"number('1e400')", Fails{"number() cannot convert \"1e400\""}},
            {"number('')", Fails{"number() cannot convert \"\""}},
            {"number('12abc')", Fails{"number() cannot convert \"12abc\""}},
            {"number('" + std::string(39, 'x') + "e\xCC\x81yz')",
             Fails{"number() cannot convert \"" + std::string(39, 'x') + "e\xCC\x81\""}},
            {"number([1])", Fails{"number() cannot convert a list"}},
            {"number(vars.obj)", Fails{"number() cannot convert an object"}},
            {"number(null)", Fails{"number() cannot convert null"}},

            {"string('x')", JSONValue("x")},
            {"string(null)", JSONValue("null")},
            {"string([1, 'a'])", JSONValue("[1,\"a\"]")},
            {"string(2.0)", JSONValue("2.0")},
        },
        sampleContext());
}

TEST(ExpressionBuiltinsTest, ObjectAndListFunctions) {
    testing::expectRows(
        {
            {"keys(vars.o)", JSONValue::array({"B", "a", "b"})},
            {"values(vars.o)", JSONValue::array({3, 2, 1})},
            {"keys(null)", Fails{"keys() expects an object, got null"}},
            {"values([])", Fails{"values() expects an object, got a list"}},
            {"first([])", JSONValue()},
            {"last(null)", JSONValue()},
            {"first([1, 2])", JSONValue(1)},
            {"last([1, 2])", JSONValue(2)},
            {"first('abc')", Fails{"first() expects a list, got a string"}},

            {"slice('hello', -3)", JSONValue("llo")},
            {"slice([1, 2, 3, 4], 1, -1)", JSONValue::array({2, 3})},
            {"slice('abc', 2, 1)", JSONValue("")},
            {"slice('abc', 1, null)", JSONValue("bc")},
            {"slice('abc', -10, 10)", JSONValue("abc")},
            {"slice('e\xCC\x81tat', 0, 2)", JSONValue("e\xCC\x81t")},
            {"slice([1, 2], 1.0)", JSONValue::array({2})},
            {"slice([1, 2], 1.5)", Fails{"slice() bounds must be integers"}},
            {"slice([1, 2], '1')", Fails{"slice() bounds must be integers"}},
            {"slice([1, 2], 0, true)", Fails{"slice() bounds must be integers"}},
            {"slice([1, 2], 0, 9e15)", Fails{"slice() bounds must be integers"}},
            {"slice([1, 2], -9223372036854775807 - 1, 9223372036854775807)", JSONValue::array({1, 2})},
            {"slice(5, 0)", Fails{"slice() expects a list, got a number"}},
            {"slice(null, 0)", JSONValue::array()},
            {"slice([1])", Fails{"slice() takes 2 to 3 arguments, got 1"}},
        },
        sampleContext());
}

TEST(ExpressionBuiltinsTest, DateFunctions) {
    testing::expectRows(
        {
            {"now()", JSONValue("2026-03-01T09:05:00Z")},
            {"now(1)", Fails{"now() takes 0 arguments, got 1"}},
            {"formatDate(0, 'yyyy-MM-dd HH:mm', 'UTC')", JSONValue("1970-01-01 00:00")},
            {"formatDate(1.5, 'ss.SSS')", JSONValue("01.500")},
            {"formatDate(0, \"EEE d MMMM yyyy h:mm a\", 'America/New_York')", JSONValue("Wed 31 December 1969 7:00 PM")},
            {"formatDate('2024-05-01T10:00:00Z', 'HH:mm', 'Asia/Tokyo')", JSONValue("19:00")},
            {"formatDate('2024-05-01T10:00:00.250+02:00', 'HH:mm:ss.SSS')", JSONValue("08:00:00.250")},
            {"formatDate('2024-05-01T10:00:00.2509Z', 'ss.SSS')", JSONValue("00.250")},
            {"formatDate('1969-12-31T23:59:59.250Z', 'ss.SSS')", JSONValue("59.250")},
            {"formatDate('yesterday', 'yyyy')", Fails{"formatDate() could not read \"yesterday\" as an ISO 8601 date"}},
            {"formatDate(true, 'yyyy')", Fails{"formatDate() expects an ISO 8601 string or a Unix timestamp"}},
            {"formatDate(0, 'yyyy', 'Mars/Base')", Fails{"formatDate(): unknown time zone"}},
            {"formatDate(0, 'yyyy', 5)", Fails{"formatDate() expects a time zone identifier, got a number"}},
            {"formatDate(0, 5)", Fails{"formatDate() expects a date pattern such as \"yyyy-MM-dd\", got a number"}},
            {"formatDate(0)", Fails{"formatDate() takes 2 to 3 arguments, got 1"}},
        },
        sampleContext());
    // A date text is read in the context's zone, whatever zone it is written in.
    testing::expectRows(
        {
            {"formatDate('2024-05-01', 'yyyy-MM-dd HH:mm', 'UTC')", JSONValue("2024-04-30 22:00")},
            {"formatDate(0, 'HH:mm')", JSONValue("01:00")},
            {"now()", JSONValue("2026-03-01T09:05:00Z")},
        },
        sampleContext("Europe/Paris"));
}

TEST(ExpressionBuiltinsTest, ReadsTheFiveDateForms) {
    using std::chrono::seconds;
    const Instant tenUTC(seconds(1714557600)); // 2024-05-01T10:00:00Z
    struct Case {
        const char* text;
        std::optional<Instant> expected;
    };
    const Case cases[] = {
        {"2024-05-01T10:00:00Z", tenUTC},
        {"2024-05-01T12:00:00+02:00", tenUTC},
        {"2024-05-01T10:00:00.250+02:00", tenUTC - std::chrono::hours(2) + std::chrono::milliseconds(250)},
        {"2024-05-01T10:00:00", tenUTC - std::chrono::hours(2)},
        {"2024-05-01 10:00:00", tenUTC - std::chrono::hours(2)},
        {"2024-05-01", tenUTC - std::chrono::hours(12)},
        {"05/01/2024", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"2024-05-01T25:00:00Z", std::nullopt},
        {"2024-05-01T10:00:00.Z", std::nullopt},
        {"2024-05-01T10:00Z", std::nullopt},
        {"2024-05-01 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExpressionEvaluator::parseDate(c.text, "Europe/Paris"), c.expected) << c.text;
    }
}

TEST(ExpressionBuiltinsTest, UnknownFunctionsFailAfterTheirArguments) {
    testing::expectRows(
        {
            {"foo(1)", Fails{"unknown function 'foo'", 0}},
            {"1 + Len(1)", Fails{"unknown function 'Len'", 4}},
            {"foo(bar)", Fails{"unknown name 'bar'", 4}},
        },
        sampleContext());
}

TEST(ExpressionBuiltinsTest, BuildersStopAtTheSizeLimits) {
    auto context = sampleContext();
    const std::size_t maxBytes = ExpressionEvaluator::kMaxStringBytes;
    context.vars["half"] = JSONValue(std::string(maxBytes / 2, 'a'));
    context.vars["full"] = JSONValue(std::string(maxBytes, 'a'));
    context.vars["commas"] = JSONValue(std::string(ExpressionEvaluator::kMaxListElements, ','));
    context.vars["fewerCommas"] = JSONValue(std::string(ExpressionEvaluator::kMaxListElements - 1, ','));
    context.vars["halves"] = JSONValue::array({context.vars["half"], context.vars["half"]});
    const std::string tooLarge = "result string is larger than 1048576 bytes";
    testing::expectRows(
        {
            // Quadratic growth fails at once instead of building gigabytes.
            {"replace(vars.full, 'a', vars.full)", Fails{tooLarge, 0}},
            {"len(replace(vars.full, 'a', 'b'))", JSONValue(1'048'576)},
            {"len(join(vars.halves, ''))", JSONValue(1'048'576)},
            {"join(vars.halves, '-')", Fails{tooLarge, 0}},
            {"joinPath(vars.half, vars.half)", Fails{tooLarge, 0}},
            {"toJSON(vars.full)", Fails{tooLarge, 0}},
            {"len(split(vars.fewerCommas, ','))", JSONValue(100'000)},
            {"split(vars.commas, ',')", Fails{"result list has more than 100000 elements", 0}},
            {"len(fromJSON(toJSON(vars.half)))", JSONValue(524'288)},
            {"len(string(vars.full))", JSONValue(1'048'576)},
        },
        context);
    context.vars["big"] = JSONValue("[" + std::string(maxBytes, ' ') + "]");
    EXPECT_EQ(testing::errorOf("fromJSON(vars.big)", context).message, "fromJSON() input is too large");
    context.vars["deep"] = JSONValue(std::string(600, '[') + std::string(600, ']'));
    EXPECT_EQ(testing::errorOf("fromJSON(vars.deep)", context).message,
              "fromJSON() could not parse its argument as JSON");
}

} // namespace
} // namespace tarq::workflow
