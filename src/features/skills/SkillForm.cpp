#include "features/skills/SkillForm.h"

#include "features/recorder/RecordingToWorkflow.h"

#include "core/JSONSyntax.h"
#include "core/JSONValue.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

namespace tarq::features::skills {

using tarq::skills::SkillManifest;
using tarq::skills::SkillTestCase;

namespace {

bool isSpaceOrTab(UChar32 c) {
    return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR);
}

std::string_view blankTrimmed(std::string_view text) {
    return unicode::trimmedWhitespaceAndNewlines(text);
}

// The object a JSON text holds; blank text reads as {}. Text that is no JSON
// is told by the place it breaks, as the person has to find it in the field.
JSONValue object(const std::string& text, const std::string& label) {
    try {
        JSONValue value = JSONValue::parse(blankTrimmed(text).empty() ? std::string_view("{}") : text);
        if (value.isObject())
            return value;
    } catch (const std::exception&) {
        if (const auto fault = firstJSONSyntaxFault(text))
            throw SkillForm::Problem(fault->sentence(label));
    }
    throw SkillForm::Problem(label + " is not a JSON object.");
}

std::string quoted(const std::string& name) {
    return "\u201c" + name + "\u201d";
}

SkillTestCase testCase(const SkillForm::TestForm& test) {
    const std::string& name = test.name;
    SkillTestCase result;
    const JSONValue expected = object(test.expectOutputJSON, "The expected output of test " + quoted(name));
    for (const auto& [key, value] : *expected.asObject())
        result.expectOutput.emplace(key, value);
    for (const SkillForm::Fixture& fixture : test.fixtures) {
        const std::string key(trimmedSpacesAndTabs(fixture.path));
        if (!key.empty())
            result.files[key] = fixture.content;
    }
    result.name = name.empty() ? "test" : name;
    result.input = object(test.inputJSON, "The input of test " + quoted(name));
    result.expectStatus = test.expectFailure ? "failed" : "succeeded";
    result.expectFiles = SkillForm::lines(test.expectFiles);
    return result;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}

} // namespace

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (!isSpaceOrTab(c))
            break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (!isSpaceOrTab(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::vector<std::string> SkillForm::lines(std::string_view text) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of("\n,", start), text.size());
        const std::string_view entry = trimmedSpacesAndTabs(text.substr(start, end - start));
        if (!entry.empty())
            entries.emplace_back(entry);
        start = end + 1;
    }
    return entries;
}

std::string SkillForm::skillID(std::string_view name) {
    return "skill." + recorder::RecordingToWorkflow::parameterName(name);
}

std::string SkillForm::entryFor(std::string_view runtime) {
    return runtime == "bash" ? "main.sh" : "main.py";
}

SkillForm::Built SkillForm::build() const {
    return build(authorName());
}

SkillForm::Built SkillForm::build(const std::string& author) const {
    if (trimmedSpacesAndTabs(name).empty())
        throw Problem("Give the skill a name.");
    if (trimmedSpacesAndTabs(summary).empty())
        throw Problem("Describe in one sentence what the skill does.");
    if (blankTrimmed(source).empty())
        throw Problem("The source is empty.");
    JSONValue inputSchema = object(inputSchemaJSON, "The input schema");
    JSONValue outputSchema = object(outputSchemaJSON, "The output schema");
    std::vector<SkillTestCase> cases;
    cases.reserve(tests.size());
    for (const TestForm& test : tests)
        cases.push_back(testCase(test));

    Built built;
    SkillManifest& manifest = built.manifest;
    manifest.id = skillID(name);
    manifest.name = trimmedSpacesAndTabs(name);
    manifest.version = trimmedSpacesAndTabs(version);
    manifest.summary = trimmedSpacesAndTabs(summary);
    manifest.runtime = runtime;
    manifest.entry = entryFor(runtime);
    manifest.inputSchema = JSONSchema(std::move(inputSchema));
    manifest.outputSchema = JSONSchema(std::move(outputSchema));
    manifest.permissions.fileRead = lines(fileRead);
    manifest.permissions.fileWrite = lines(fileWrite);
    manifest.permissions.network = lines(network);
    manifest.timeoutSeconds = timeoutSeconds;
    manifest.author = author;
    manifest.tests = std::move(cases);
    if (const std::vector<std::string> problems = manifest.problems(); !problems.empty())
        throw Problem(joined(problems, "; "));
    built.sources.emplace(manifest.entry, source.ends_with('\n') ? source : source + "\n");
    return built;
}

SkillForm SkillForm::wordCountTemplate() {
    SkillForm form;
    form.name = "Word count";
    form.summary = "Counts the words and lines of a text file.";
    form.version = "1.0.0";
    form.runtime = "python";
    form.source = "import json, sys\n"
                  "\n"
                  "args = json.load(sys.stdin)\n"
                  "with open(args[\"path\"], \"r\", encoding=\"utf-8\") as handle:\n"
                  "    text = handle.read()\n"
                  "print(json.dumps({\"words\": len(text.split()), \"lines\": len(text.splitlines())}))";
    form.inputSchemaJSON =
        "{\n"
        "  \"type\": \"object\",\n"
        "  \"properties\": { \"path\": { \"type\": \"string\", \"description\": \"Text file to count.\" } },\n"
        "  \"required\": [\"path\"],\n"
        "  \"additionalProperties\": false\n"
        "}";
    form.outputSchemaJSON =
        "{\n"
        "  \"type\": \"object\",\n"
        "  \"properties\": { \"words\": { \"type\": \"integer\" }, \"lines\": { \"type\": \"integer\" } },\n"
        "  \"required\": [\"words\", \"lines\"]\n"
        "}";
    form.fileRead = "$input.path";
    form.timeoutSeconds = 30;
    TestForm test;
    test.id = randomUUIDString();
    test.name = "counts a small file";
    test.inputJSON = "{ \"path\": \"$fixture/sample.txt\" }";
    test.fixtures.push_back({randomUUIDString(), "sample.txt", "one two three\nfour five\n"});
    test.expectOutputJSON = "{ \"words\": 5, \"lines\": 2 }";
    form.tests.push_back(std::move(test));
    return form;
}

SkillForm::TestForm SkillForm::newTest(int number) {
    TestForm test;
    test.id = randomUUIDString();
    test.name = "test " + std::to_string(number);
    test.inputJSON = "{}";
    test.expectOutputJSON = "{}";
    return test;
}

SkillForm::Fixture SkillForm::newFixture() {
    return {randomUUIDString(), {}, {}};
}

std::string SkillForm::authorName() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    const std::string gecos = found->pw_gecos ? found->pw_gecos : "";
    const std::string full = gecos.substr(0, gecos.find(','));
    if (!full.empty())
        return full;
    return found->pw_name ? found->pw_name : "";
}

} // namespace tarq::features::skills
