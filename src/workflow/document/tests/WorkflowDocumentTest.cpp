#include "workflow/document/WorkflowDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tarq::workflow {
namespace {

TEST(WorkflowDocumentTest, ParameterTypesAcceptOnlyTheirValues)
{
    using Type = WorkflowParameterType;
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        const char* label;
        JSONValue value;
        Type type;
        bool matches;
    } cases[] = {
        {"integer", 3, Type::integer, true},
        {"whole double as integer", 3.0, Type::integer, true},
        {"fraction as integer", 3.5, Type::integer, false},
        {"infinity as integer", infinity, Type::integer, false},
        {"NaN as integer", std::nan(""), Type::integer, false},
        {"integer as number", 3, Type::number, true},
        {"infinity as number", infinity, Type::number, true},
        {"numeric text as number", "3", Type::number, false},
        {"text as path", "/tmp/x", Type::path, true},
        {"bool as string", true, Type::string, false},
        {"bool", false, Type::boolean, true},
        {"array", JSONValue::array({1}), Type::array, true},
        {"object as array", JSONValue::object(), Type::array, false},
        {"object", JSONValue::object(), Type::object, true},
        {"null as object", JSONValue(), Type::object, false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(matchesParameterType(test.value, test.type), test.matches) << test.label;
}

TEST(WorkflowDocumentTest, SlugKeepsAsciiRunsJoinedBySingleHyphens)
{
    const struct {
        const char* label;
        std::string text;
        std::string slug;
    } cases[] = {
        {"two words", "Daily Report", "daily-report"},
        {"separators around", "  --Hello__World--  ", "hello-world"},
        {"empty", "", "workflow"},
        {"only separators", "!!!", "workflow"},
        {"leading digit", "2024 Plan", "w-2024-plan"},
        {"already a slug", "already-a-slug", "already-a-slug"},
        {"precomposed accent is a separator", "Caf\u00e9 Menu", "caf-menu"},
        {"combining accent after an ascii letter", "Cafe\u0301 Menu", "cafe-menu"},
        {"upper-case accents lower-case but stay separators", "\u00c9T\u00c9", "t"},
        {"full case mapping of dotted capital I", "\u0130stanbul", "i-stanbul"},
        {"multi-byte run collapses to one hyphen", "a\u4e2d\u6587b", "a-b"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(WorkflowMetadata::slug(row.text), row.slug) << row.label;
        EXPECT_EQ(WorkflowMetadata::slug(row.slug), row.slug) << row.label << " (idempotent)";
    }
}

TEST(WorkflowDocumentTest, ParameterTypesReadOnlyTheirExactRawValues)
{
    std::string names;
    for (const auto type : allWorkflowParameterTypes) {
        names += std::string(rawValue(type)) + " ";
        EXPECT_EQ(parameterTypeFromRawValue(rawValue(type)), type);
    }
    EXPECT_EQ(names, "string number integer boolean path array object ");
    EXPECT_EQ(parameterTypeFromRawValue("String"), std::nullopt);
    EXPECT_EQ(parameterTypeFromRawValue("Integer"), std::nullopt);
    EXPECT_EQ(parameterTypeFromRawValue(""), std::nullopt);
}

TEST(WorkflowDocumentTest, EmptinessCountsPresentZerosAndSingleFlags)
{
    EXPECT_TRUE(WorkflowBudget{}.isEmpty());
    EXPECT_FALSE(WorkflowBudget{.maxToolCalls = 0}.isEmpty());
    EXPECT_FALSE(WorkflowBudget{.maxProviderCostUSD = 0.0}.isEmpty());

    EXPECT_TRUE(WorkflowPermissions{}.isEmpty());
    WorkflowPermissions clipboardRead;
    clipboardRead.clipboard.read = true;
    EXPECT_FALSE(clipboardRead.isEmpty());
    EXPECT_FALSE(WorkflowPermissions{.notifications = true}.isEmpty());
    WorkflowPermissions deletes;
    deletes.filesystem.remove = {"~/tmp"};
    EXPECT_FALSE(deletes.filesystem.isEmpty());
    EXPECT_FALSE(deletes.isEmpty());
    EXPECT_FALSE(WorkflowPermissions{.screen = {"display"}}.isEmpty());
}

TEST(WorkflowDocumentTest, NewDocumentsCarryTheCurrentVersionAndKind)
{
    const WorkflowDocument document;
    EXPECT_EQ(document.apiVersion, "tarqsys/v1");
    EXPECT_EQ(document.kind, "Automation");
    EXPECT_EQ(document.spec, WorkflowSpec{});
}

WorkflowStep toolStep(std::string id, std::vector<std::string> needs = {})
{
    return WorkflowStep{.id = std::move(id), .needs = std::move(needs),
                        .kind = ToolStep{"filesystem.list", {}}};
}

TEST(WorkflowDocumentTest, EqualityComparesListsInOrderAndMapsByContent)
{
    WorkflowDocument base;
    base.spec.variables = JSONValue::Object{{"a", 1}, {"b", 2}};
    base.spec.layout["s1"] = {10, 20};
    base.spec.steps = {toolStep("s1"), toolStep("s2")};

    auto reorderedVariables = base;
    reorderedVariables.spec.variables.clear();
    reorderedVariables.spec.variables.emplace("b", 2);
    reorderedVariables.spec.variables.emplace("a", 1);
    EXPECT_EQ(reorderedVariables, base);

    auto moved = base;
    moved.spec.layout["s1"].x = 11;
    EXPECT_NE(moved, base);

    auto reorderedSteps = base;
    std::swap(reorderedSteps.spec.steps[0], reorderedSteps.spec.steps[1]);
    EXPECT_NE(reorderedSteps, base);

    EXPECT_NE(toolStep("a", {"x", "y"}), toolStep("a", {"y", "x"}));

    auto withNaN = base;
    withNaN.spec.budget.maxDurationSeconds = std::nan("");
    EXPECT_NE(withNaN, withNaN) << "not-a-number is never equal";
    auto negativeZero = base;
    negativeZero.spec.layout["s1"].x = -0.0;
    auto positiveZero = base;
    positiveZero.spec.layout["s1"].x = 0.0;
    EXPECT_EQ(negativeZero, positiveZero);
}

TEST(WorkflowDocumentTest, KindsAreEqualOnlyForTheSameCaseAndPayload)
{
    EXPECT_NE(AgentReference{ProfileAgentReference{"writer"}},
              AgentReference{InlineAgent{.instructions = "writer"}});
    EXPECT_NE((EqualsAssertion{1, 2}), (EqualsAssertion{2, 1}));
    EXPECT_NE((EqualsAssertion{1, 1.0}), (EqualsAssertion{1, 1}));
    EXPECT_NE(ForeachStep{.items = JSONValue::array({1, 2})}, ForeachStep{.items = "[1, 2]"});
    EXPECT_NE(WorkflowStepKind{ApprovalStep{"go"}}, WorkflowStepKind{FailStep{"go"}});
    EXPECT_NE(WorkflowTrigger{ManualTrigger{}}, WorkflowTrigger{LoginTrigger{}});
    EXPECT_EQ(WorkflowRetryPolicy{.maxAttempts = 0}.maxAttempts, 0) << "held; the validator judges";
}

TEST(WorkflowDocumentTest, KindNamesFollowTheCaseOrder)
{
    EXPECT_EQ(WorkflowStepKind{ConditionStep{}}.name(), "condition");
    EXPECT_EQ(WorkflowStepKind{ConditionStep{}}.documentKey(), "if");
    EXPECT_EQ(WorkflowStepKind{LoopStep{}}.name(), "loop");
    EXPECT_EQ(WorkflowStepKind{LoopStep{}}.documentKey(), "while");
    EXPECT_EQ(WorkflowStepKind{OutputStep{}}.name(), "output");
    EXPECT_EQ(WorkflowStepKind{}.name(), "tool");

    const WorkflowAssertion assertions[] = {
        FileExistsAssertion{}, FileNonEmptyAssertion{}, FileContainsAssertion{},
        DirNonEmptyAssertion{}, EqualsAssertion{}, TruthyAssertion{}, StepSucceededAssertion{}};
    std::string names;
    for (const auto& assertion : assertions)
        names += std::string(assertion.kindName()) + " ";
    EXPECT_EQ(names, "fileExists fileNonEmpty fileContains dirNonEmpty equals truthy stepSucceeded ");

    const WorkflowTrigger triggers[] = {ManualTrigger{},  ScheduleTrigger{}, OnceTrigger{},
                                        IntervalTrigger{}, FileChangeTrigger{}, LoginTrigger{},
                                        AppLaunchTrigger{}};
    names.clear();
    for (const auto& trigger : triggers)
        names += std::string(trigger.typeName()) + " ";
    EXPECT_EQ(names, "manual schedule once interval fileChange login appLaunch ");
}

} // namespace
} // namespace tarq::workflow
