// Fuzzes the JSON value of core on one text per input, two ways. As JSON text:
// parse may refuse it only with JSONParseError; what it accepts has every
// object's keys strictly ascending, writes text that reads back as an equal
// value with the same hash, and compact writing is a fixed point. As a script
// of edits: the same bytes drive an object's map interface and a std::map
// side by side, and the sorted member array must hold what the map holds. A
// crash, a leak, undefined behaviour or a broken rule is a finding.
#include "core/JSONValue.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tarq::JSONObject;
using tarq::JSONParseError;
using tarq::JSONValue;

std::string_view g_input;

[[noreturn]] void fail(const char* rule) {
    std::fprintf(stderr, "broken rule: %s\ninput: %.*s\n", rule, static_cast<int>(g_input.size()), g_input.data());
    std::abort();
}

std::optional<JSONValue> parsed(std::string_view text) {
    try {
        return JSONValue::parse(text);
    } catch (const JSONParseError&) {
        return std::nullopt;
    }
}

// Keys strictly ascending bytewise at every level, and each found by lookup.
void checkSorted(const JSONValue& value) {
    if (const auto* array = value.asArray()) {
        for (const auto& element : *array)
            checkSorted(element);
        return;
    }
    const auto* object = value.asObject();
    if (!object)
        return;
    const JSONObject::value_type* previous = nullptr;
    for (const auto& member : *object) {
        if (previous && !(std::string_view(previous->first) < std::string_view(member.first)))
            fail("object keys are not strictly ascending");
        if (value.find(member.first) != &member.second)
            fail("a key is not found where it stands");
        checkSorted(member.second);
        previous = &member;
    }
}

void checkText(std::string_view text) {
    const auto value = parsed(text);
    if (!value)
        return;
    checkSorted(*value);
    const std::string compact = value->serialized();
    const auto again = parsed(compact);
    if (!again)
        fail("written text does not read back");
    if (!(*again == *value))
        fail("written text reads back as another value");
    if (again->hash() != value->hash())
        fail("equal values hash differently");
    if (again->serialized() != compact)
        fail("writing what was read back gives other text");
    const auto pretty = parsed(value->serialized(true));
    if (!pretty || !(*pretty == *value))
        fail("pretty text reads back as another value");
    JSONValue copy = *value;
    if (!(copy == *value) || copy.hash() != value->hash())
        fail("a copy differs");
}

// A short key from a few letters, so that edits meet the same keys often.
std::string key(FuzzedDataProvider& data) {
    using namespace std::string_view_literals;
    static constexpr std::string_view kLetters[] = {"a"sv, "b"sv, "c"sv, "A"sv, "\0"sv, "\xC3\xA9"sv, "z"sv, "~"sv};
    std::string text;
    for (auto length = data.ConsumeIntegralInRange(0, 3); length > 0; --length)
        text += kLetters[data.ConsumeIntegralInRange<std::size_t>(0, std::size(kLetters) - 1)];
    return text;
}

void checkAgainstMap(const JSONObject& object, const std::map<std::string, JSONValue, std::less<>>& model) {
    if (object.size() != model.size() || object.empty() != model.empty())
        fail("the object holds another number of members than the map");
    auto expected = model.begin();
    for (const auto& [name, value] : object) {
        if (name != expected->first || !(value == expected->second))
            fail("the object's members differ from the map's, or stand in another order");
        ++expected;
    }
}

void checkEdits(FuzzedDataProvider& data) {
    JSONObject object;
    std::map<std::string, JSONValue, std::less<>> model;
    std::vector<JSONObject::value_type> log; // every member handed in, in order
    int serial = 0;
    while (data.remaining_bytes() > 0) {
        std::string name = key(data);
        JSONValue value(++serial);
        log.emplace_back(name, value);
        switch (data.ConsumeIntegralInRange(0, 8)) {
        case 0: {
            const auto [it, added] = object.insert({name, value});
            if (added != model.insert({name, value}).second || it->first != name)
                fail("insert disagrees with the map");
            break;
        }
        case 1: {
            const auto [it, added] = object.insert_or_assign(name, value);
            if (added != model.insert_or_assign(name, value).second || it->first != name)
                fail("insert_or_assign disagrees with the map");
            break;
        }
        case 2: {
            const auto [it, added] = object.try_emplace(name, serial);
            if (added != model.try_emplace(name, serial).second || it->first != name)
                fail("try_emplace disagrees with the map");
            break;
        }
        case 3: {
            object[name] = value;
            model[name] = value;
            break;
        }
        case 4: {
            if (object.erase(name) != model.erase(name))
                fail("erase by key disagrees with the map");
            break;
        }
        case 5: {
            // Erasing at the lower bound of a key removes the first member not
            // before it.
            const auto it = object.lower_bound(name);
            const auto expected = model.lower_bound(name);
            if ((it == object.end()) != (expected == model.end()))
                fail("lower_bound disagrees with the map");
            if (it != object.end()) {
                if (it->first != expected->first)
                    fail("lower_bound finds another member than the map");
                object.erase(it);
                model.erase(expected);
            }
            break;
        }
        case 6: {
            const auto it = object.find(name);
            const auto expected = model.find(name);
            if ((it == object.end()) != (expected == model.end()) || object.contains(name) != model.contains(name)
                || object.count(name) != model.count(name))
                fail("lookup disagrees with the map");
            if (it != object.end() && !(object.at(name) == expected->second))
                fail("at finds another value than the map");
            break;
        }
        case 7: {
            // Rebuilding from the members in reverse keeps them all, sorted again.
            JSONObject::Members reversed(object.rbegin(), object.rend());
            if (!(JSONObject::collect(std::move(reversed)) == object))
                fail("collecting the members in reverse gives another object");
            break;
        }
        default: {
            JSONObject copy = object;
            copy.swap(object);
            if (!(copy == object))
                fail("a swapped copy differs");
            break;
        }
        }
        checkAgainstMap(object, model);
    }
    // Building from a list keeps the first of a key named twice, collecting
    // keeps the later; both sort.
    std::map<std::string, JSONValue, std::less<>> first;
    std::map<std::string, JSONValue, std::less<>> later;
    for (const auto& [name, value] : log) {
        first.try_emplace(name, value);
        later.insert_or_assign(name, value);
    }
    checkAgainstMap(JSONObject(log.begin(), log.end()), first);
    const JSONObject collected = JSONObject::collect(log);
    checkAgainstMap(collected, later);
    // The written object reads back equal, keys and all.
    const JSONValue whole(collected);
    const auto again = parsed(whole.serialized());
    if (!again || !(*again == whole))
        fail("an edited object does not read back as itself");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_input = std::string_view(reinterpret_cast<const char*>(data), size);
    checkText(g_input);
    FuzzedDataProvider script(data, size);
    checkEdits(script);
    return 0;
}
