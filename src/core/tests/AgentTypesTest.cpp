#include "core/AgentTypes.h"

#include "tests/support/Printers.h"
#include "tests/support/StoredForm.h"

#include <gtest/gtest.h>

namespace tarq {
namespace {

TEST(AgentTypesTest, ToolPatterns) {
    struct Row {
        std::vector<std::string> patterns;
        std::string toolID;
        bool allowed;
    };
    const Row rows[] = {
        {{"*"}, "filesystem.read", true},
        {{"*"}, "", true},
        {{"documents.*"}, "documents.csvRead", true},
        {{"documents.*"}, "documents.", true},
        {{"documents.*"}, "documents", false},
        {{"documents.*"}, "filesystem.read", false},
        {{"filesystem.read"}, "filesystem.read", true},
        {{"filesystem.read"}, "filesystem.readAll", false},
        {{"filesystem.read"}, "Filesystem.read", false},
        {{}, "filesystem.read", false},
        {{"*.read"}, "filesystem.read", false},
        {{"*.read"}, "*.read", true},
        {{"documents*"}, "documentsX", false},
        {{".*"}, ".x", true},
        {{".*"}, "x.y", false},
        {{"filesystem.list", "documents.*"}, "documents.pdfText", true},
    };
    for (const Row& row : rows) {
        const AgentProfile profile{.toolPatterns = row.patterns};
        EXPECT_EQ(profile.allows(row.toolID), row.allowed)
            << (row.patterns.empty() ? "(none)" : row.patterns.front()) << " / " << row.toolID;
    }
}

TEST(AgentTypesTest, PlanStepAndExpectationForms) {
    const PlanStep step{"s1", "List", PlanStep::Status::inProgress, std::nullopt, ""};
    EXPECT_EQ(encode(step),
              JSONValue::parse(R"({"id":"s1","title":"List","status":"inProgress","note":""})"));
    EXPECT_EQ(decode<PlanStep>(encode(step)), step);
    for (const char* text : {"in_progress", "InProgress", "Done"})
        EXPECT_THROW(decode<PlanStep::Status>(JSONValue(text)), DecodingError) << text;
    JSONValue withoutNote = encode(step);
    withoutNote.remove("note");
    EXPECT_THROW(decode<PlanStep>(withoutNote), DecodingError);

    const Expectation expectation{"file_exists", "out.txt", std::nullopt};
    EXPECT_EQ(encode(expectation), JSONValue::parse(R"({"kind":"file_exists","path":"out.txt"})"));
    EXPECT_EQ(decode<Expectation>(
                  JSONValue::parse(R"({"kind":"file_exists","path":"out.txt","text":null})")),
              expectation);
}

TEST(AgentTypesTest, ProfileAndTaskNeedEveryMember) {
    const AgentProfile profile{"builtin.general",
                               "General",
                               "worker",
                               "Be brief.",
                               ModelRef{ProviderID::anthropic(), ""},
                               Budget::quick(),
                               {"*"},
                               {"session", "user"},
                               2,
                               true};
    const JSONValue json = encode(profile);
    EXPECT_EQ(json.asObject()->size(), 10u);
    JSONValue extended = json;
    extended.set("color", JSONValue("red"));
    EXPECT_EQ(decode<AgentProfile>(extended), profile);
    for (const char* key : {"builtIn", "memoryScopes", "maxConcurrency"}) {
        JSONValue missing = json;
        missing.remove(key);
        EXPECT_THROW(decode<AgentProfile>(missing), DecodingError) << key;
    }

    const AgentTask task{"t1",
                         "Sort files",
                         ExecutionMode::autonomous,
                         "/tmp/w",
                         Budget::standard(),
                         JSONValue::object({{"n", 1}}),
                         {{"dir_nonempty", "out", std::nullopt}}};
    EXPECT_EQ(decode<AgentTask>(encode(task)), task);

    const AgentPlan plan{
        "Sort files", {PlanStep{"s1", "List", PlanStep::Status::done, "a.txt", "ok"}}, 2};
    EXPECT_EQ(decode<AgentPlan>(encode(plan)), plan);
    const VerificationResult check{"v1", "out exists", "file_exists",
                                   true, "found",      Date::fromReferenceSeconds(5)};
    EXPECT_EQ(storedForm(check), JSONValue::parse(R"({"id":"v1","assertion":"out exists",
        "kind":"file_exists","passed":true,"evidence":"found","checkedAt":5})"));
}

} // namespace
} // namespace tarq
