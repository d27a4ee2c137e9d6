#pragma once

#include "skills/SkillManifest.h"

#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::features::skills {

// What the authoring form holds while a person writes a new skill: every
// field as typed, tests and their fixture files included. build() turns it
// into the manifest and sources the skill store takes as a proposal,
// checking in a fixed order and stopping at the first problem. A plain
// value; callable from any thread.
struct SkillForm {
    // A file placed in a test's folder before the run.
    struct Fixture {
        std::string id; // identity of the row in the form, never stored
        std::string path;
        std::string content;
        bool operator==(const Fixture&) const = default;
    };

    struct TestForm {
        std::string id; // identity of the row in the form, never stored
        std::string name;
        std::string inputJSON;
        std::vector<Fixture> fixtures;
        bool expectFailure = false;
        std::string expectOutputJSON;
        std::string expectFiles; // one per line, or separated by commas
        bool operator==(const TestForm&) const = default;
    };

    // The one error build() throws; what() is the sentence a person reads.
    class Problem : public std::exception {
    public:
        explicit Problem(std::string message) : m_message(std::move(message)) {}
        const std::string& message() const noexcept { return m_message; }
        const char* what() const noexcept override { return m_message.c_str(); }

    private:
        std::string m_message;
    };

    struct Built {
        tarq::skills::SkillManifest manifest;
        std::map<std::string, std::string> sources; // file name -> text
    };

    static constexpr std::string_view kEmptyInputSchema =
        "{\n  \"type\": \"object\",\n  \"properties\": {},\n  \"additionalProperties\": false\n}";
    static constexpr std::string_view kAnyObjectSchema = "{\n  \"type\": \"object\"\n}";

    std::string name;
    std::string summary;
    std::string version = "1.0.0";
    std::string runtime = "python";
    std::string source;
    std::string inputSchemaJSON = std::string(kEmptyInputSchema);
    std::string outputSchemaJSON = std::string(kAnyObjectSchema);
    std::string fileRead;
    std::string fileWrite;
    std::string network;
    double timeoutSeconds = 30;
    std::vector<TestForm> tests;
    bool operator==(const SkillForm&) const = default;

    // Throws Problem: the first of, in order, a blank name, a blank summary,
    // a blank source, an input or output schema that is no JSON object, a
    // test whose expected output (checked first) or input is no JSON object,
    // and the manifest's own problems joined with "; ". The author is the
    // account's full name (authorName()).
    Built build() const;
    Built build(const std::string& author) const;

    // The entries of a multi-entry field: split at line feeds and commas,
    // each trimmed of spaces and tabs, empty ones dropped.
    static std::vector<std::string> lines(std::string_view text);
    // "skill." + the identifier the name gives (the one build() uses).
    static std::string skillID(std::string_view name);
    // "main.sh" for the runtime "bash", else "main.py".
    static std::string entryFor(std::string_view runtime);
    // A complete example, with fresh row ids on every call.
    static SkillForm wordCountTemplate();
    // A test row as "Add a test" makes it, numbered `number`.
    static TestForm newTest(int number);
    static Fixture newFixture();
    // The account's full name (its GECOS field up to the first comma), else
    // its login name; empty when the account cannot be read.
    static std::string authorName();
};

// `text` without Unicode space separators and tabs at either end (line
// breaks stay).
std::string_view trimmedSpacesAndTabs(std::string_view text);

} // namespace tarq::features::skills
