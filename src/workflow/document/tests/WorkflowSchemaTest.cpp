#include "workflow/document/WorkflowSchema.h"

#include "workflow/document/BuiltInWorkflows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarq::workflow {
namespace {

JSONValue parsed(const std::string& json)
{
    return JSONValue::parse(json);
}

// A document around the given step list.
JSONValue withSteps(const std::string& steps)
{
    return JSONValue::parse(R"({"apiVersion": "tarqsys/v1", "kind": "Automation",)"
                            R"( "metadata": {"id": "w", "name": "W"}, "spec": {"steps": )" +
                            steps + "}}");
}

JSONValue withSpec(const std::string& spec)
{
    return JSONValue::parse(R"({"apiVersion": "tarqsys/v1", "kind": "Automation",)"
                            R"( "metadata": {"id": "w", "name": "W"}, "spec": )" +
                            spec + "}");
}

TEST(WorkflowSchemaTest, AcceptsTheCanonicalFormOfEveryExample)
{
    const auto schema = WorkflowSchema::automationV1();
    const auto examples = BuiltInWorkflows::all();
    ASSERT_FALSE(examples.empty());
    for (const auto& example : examples) {
        const auto violations = schema.validate(example.document().jsonValue());
        EXPECT_TRUE(violations.empty())
            << example.slug << ": " << (violations.empty() ? "" : violations[0].description());
    }
}

TEST(WorkflowSchemaTest, ChecksShapesButNotCrossFieldRules)
{
    const struct {
        const char* label;
        JSONValue document;
        bool accepted;
    } cases[] = {
        {"a minimal document", withSteps("[]"), true},
        {"two kind keys on one step", withSteps(R"([{"id": "a", "tool": "t", "agent": "p"}])"),
         true},
        {"a key of another kind", withSteps(R"([{"id": "a", "approval": "ok", "with": {}}])"),
         true},
        {"a key no step has", withSteps(R"([{"id": "a", "fail": "x", "bogus": 1}])"), false},
        {"a step without an id", withSteps(R"([{"fail": "x"}])"), false},
        {"a hyphen in a step id", withSteps(R"([{"id": "a-b", "fail": "x"}])"), true},
        {"a leading digit in a step id", withSteps(R"([{"id": "1a", "fail": "x"}])"), false},
        {"anything below the described depth",
         withSteps(R"([{"id": "a", "steps": [{"id": "b", "steps": [{"id": "c", "steps": [)"
                   R"({"no id": true, "bogus": 1}]}]}]}])"),
         true},
        {"an unknown key on the deepest described level",
         withSteps(R"([{"id": "a", "steps": [{"id": "b", "steps": [)"
                   R"({"id": "c", "bogus": 1}]}]}])"),
         false},
        {"parallel branches use the nested list",
         withSteps(R"([{"id": "a", "parallel": [{"name": "x", "steps": [)"
                   R"({"id": "b", "fail": "f"}]}]}])"),
         true},
        {"an inline agent without instructions",
         withSteps(R"([{"id": "a", "agent": {"model": "m"}}])"), false},
        {"equals with one value", withSteps(R"([{"id": "a", "verify": [{"equals": [1]}]}])"),
         false},
        {"equals with three values",
         withSteps(R"([{"id": "a", "verify": [{"equals": [1, 2, 3]}]}])"), false},
        {"equals with two values", withSteps(R"([{"id": "a", "verify": [{"equals": [1, 2]}]}])"),
         true},
        {"a retry without attempts",
         withSteps(R"([{"id": "a", "fail": "x", "retry": {"maxAttempts": 0}}])"), false},
        {"a retry without backoff",
         withSteps(R"([{"id": "a", "fail": "x",)"
                   R"( "retry": {"maxAttempts": 1, "backoffSeconds": 0}}])"),
         true},
        {"a delay as text", withSteps(R"([{"id": "a", "delay": "${{ 1 }}"}])"), true},
        {"a delay as a list", withSteps(R"([{"id": "a", "delay": [1]}])"), false},
        {"a manual trigger", withSpec(R"({"steps": [], "triggers": [{"type": "manual"}]})"), true},
        {"a trigger without a type", withSpec(R"({"steps": [], "triggers": [{"cron": "x"}]})"),
         false},
        {"a quiet period of zero",
         withSpec(R"({"steps": [], "triggers": [)"
                  R"({"type": "fileChange", "path": "p", "debounceSeconds": 0}]})"),
         true},
        {"a budget of no tool calls", withSpec(R"({"steps": [], "budget": {"maxToolCalls": 0}})"),
         false},
        {"a hyphen in a parameter name",
         withSpec(R"({"steps": [], "parameters": [{"name": "a-b", "type": "string"}]})"), false},
        {"an unknown parameter type",
         withSpec(R"({"steps": [], "parameters": [{"name": "a", "type": "text"}]})"), false},
        {"a layout position without y", withSpec(R"({"steps": [], "layout": {"a": {"x": 1}}})"),
         false},
        {"a spec without steps", withSpec("{}"), false},
        {"an empty name",
         parsed(R"({"apiVersion": "tarqsys/v1", "kind": "Automation",)"
                R"( "metadata": {"id": "w", "name": ""}, "spec": {"steps": []}})"),
         false},
        {"another version",
         parsed(R"({"apiVersion": "tarqsys/v2", "kind": "Automation",)"
                R"( "metadata": {"id": "w", "name": "W"}, "spec": {"steps": []}})"),
         false},
    };
    const auto schema = WorkflowSchema::automationV1();
    for (const auto& row : cases) {
        const auto violations = schema.validate(row.document);
        EXPECT_EQ(violations.empty(), row.accepted)
            << row.label << ": " << (violations.empty() ? "" : violations[0].description());
    }
}

TEST(WorkflowSchemaTest, DescribesItselfAndSerialisesSorted)
{
    const auto root = WorkflowSchema::root();
    EXPECT_EQ(*root.find("$schema"), "https://json-schema.org/draft/2020-12/schema");
    EXPECT_EQ(*root.find("$id"), "https://tarqsys.example/schemas/automation.v1.schema.json");
    EXPECT_EQ(*root.find("title"), "TARQ OS Automation workflow (tarqsys/v1)");
    EXPECT_EQ(root.find("description")->asString()->substr(0, 60),
              "Canonical form of an TARQ automation document, as written by");
    EXPECT_NE(root.find("description")->asString()->find(
                  "described in full for 2 container levels under spec.steps (1 under "
                  "spec.onError)"),
              std::string::npos);

    const auto* step = root.findAtPath("properties.spec.properties.steps.items");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->find("properties")->asObject()->size(), 40u);
    EXPECT_EQ(*step->findAtPath("properties.cases.items.required"),
              JSONValue::array({"steps", "value"}));
    EXPECT_EQ(*root.findAtPath("properties.spec.properties.onError.items.properties.steps.items."
                               "properties.steps.items"),
              JSONValue::object({{"type", "object"}}));

    const auto text = WorkflowSchema::automationV1JSON();
    EXPECT_EQ(text, root.serialized(true) + "\n");
    EXPECT_FALSE(text.ends_with("\n\n"));
    EXPECT_EQ(JSONValue::parse(text), root);
    EXPECT_EQ(WorkflowSchema::automationV1().raw(), root);
}

} // namespace
} // namespace tarq::workflow
