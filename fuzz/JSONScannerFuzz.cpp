// Fuzzes the stream decoders' quick JSON reader against the full parse on one
// text per input. The reader may refuse anything, but what it accepts the full
// parse must accept too, and every string and integer it reads must be the
// value the full parse gives at the same place. A crash, a read outside the
// input, undefined behaviour or a broken rule is a finding.
#include "providers/JSONScanner.h"

#include "core/JSONValue.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace {

using tarq::JSONValue;
using tarq::providers::JSONScanner;

std::string_view g_input;

[[noreturn]] void fail(const char* rule) {
    std::fprintf(stderr, "broken rule: %s\ninput: %.*s\n", rule, static_cast<int>(g_input.size()),
                 g_input.data());
    std::abort();
}

// Reads one value with the scanner and checks it against `parsed`; false when
// the scanner refused it.
bool walk(JSONScanner& scanner, const JSONValue& parsed) {
    switch (scanner.peek()) {
    case '"': {
        JSONScanner::RawString raw;
        if (!scanner.string(raw))
            return false;
        std::string buffer;
        if (parsed.stringValue() != std::string(JSONScanner::unescaped(raw, buffer)))
            fail("a string reads differently");
        if (!raw.escaped && !JSONScanner::equals(raw, *parsed.stringValue()))
            fail("equals disagrees with the text");
        return true;
    }
    case '{': {
        // Which keys stand more than once: the full parse keeps one of them,
        // so only single keys are compared.
        std::map<std::string, int> counts;
        JSONScanner look = scanner;
        const bool complete = look.object([&](std::string_view key) {
            ++counts[std::string(key)];
            return look.skip();
        });
        if (!complete)
            return false;
        return scanner.object([&](std::string_view key) {
            const JSONValue* member = parsed.find(key);
            if (!member)
                fail("a member the full parse does not have");
            if (counts[std::string(key)] > 1)
                return scanner.skip();
            JSONScanner::Member once;
            JSONScanner probe = scanner;
            if (!probe.memberOnce(once))
                fail("memberOnce refused a value the scan reads");
            if (once.text) {
                std::string buffer;
                if (member->stringValue() != std::string(JSONScanner::unescaped(*once.text, buffer)))
                    fail("memberOnce reads a string differently");
            }
            return walk(scanner, *member);
        });
    }
    case '[': {
        const auto* elements = parsed.asArray();
        if (!elements)
            fail("an array the full parse does not have");
        return scanner.array([&](std::size_t position) {
            if (position >= elements->size())
                fail("more elements than the full parse has");
            return walk(scanner, (*elements)[position]);
        });
    }
    default: {
        JSONScanner probe = scanner;
        std::int64_t integer = 0;
        if (probe.integer(integer) && parsed.intValue() != integer)
            fail("an integer reads differently");
        JSONScanner nothing = scanner;
        if (nothing.null() && !parsed.isNull())
            fail("null reads as something else");
        return scanner.skip();
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_input = std::string_view(reinterpret_cast<const char*>(data), size);

    JSONScanner scanner(g_input);
    const bool accepted = scanner.skip() && scanner.atEnd();
    if (scanner.failed() && scanner.peek() != '\0')
        fail("a failed scan still has text to read");

    std::optional<JSONValue> parsed;
    try {
        parsed = JSONValue::parse(g_input);
    } catch (const std::exception&) {
    }
    if (!accepted)
        return 0;
    if (!parsed)
        fail("the scanner accepts what the full parse refuses");

    JSONScanner again(g_input);
    if (!walk(again, *parsed) || !again.atEnd())
        fail("a walk refuses what a skip accepts");
    return 0;
}
