#include "features/workflow/Palette.h"

#include "features/workflow/ArgumentForm.h"

#include "workflow/document/WorkflowCodec.h"
#include "workflow/graph/tests/GraphTesting.h"
#include "workflow/validation/WorkflowValidator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarq::features::workflow {
namespace {

using namespace tarq::workflow;
using tarq::workflow::graph_testing::document;

// Messages of the structural checks, which every canvas edit must pass.
std::vector<std::string> structuralProblems(const WorkflowDocument& document) {
    std::vector<std::string> messages;
    for (const auto& diagnostic : WorkflowValidator::structuralErrors(document))
        messages.push_back(diagnostic.message);
    return messages;
}

// Every error of the whole validator, with no tool or agent installed and one
// other workflow, "daily".
std::vector<std::string> errors(const WorkflowDocument& document) {
    std::vector<std::string> messages;
    for (const auto& diagnostic : WorkflowValidator::validate(document, {}, {}, {"daily"}))
        if (diagnostic.severity == WorkflowDiagnostic::Severity::error)
            messages.push_back(diagnostic.code + ": " + diagnostic.message);
    return messages;
}

WorkflowDocument inserting(WorkflowDocument document, WorkflowStep step) {
    document.spec.steps.push_back(std::move(step));
    return document;
}

void expectCodecRoundTrip(const WorkflowDocument& document, const std::string& label) {
    const std::string text = WorkflowCodec::emit(document, WorkflowFormat::yaml);
    EXPECT_EQ(WorkflowCodec::parse(text), document) << label << "\n" << text;
}

// A "condition" already stands in a body and a "notify" in the handler list.
constexpr const char* crowded = R"(  triggers: [manual]
  steps:
    - {id: each, foreach: [1], steps: [{id: condition, fail: x}]}
  onError:
    - {id: notify, fail: y}
)";

TEST(PaletteTest, TemplatesMakeFreshStepsThatTheCodecAndValidatorAccept) {
    const struct {
        StepTemplate item;
        const char* id;
        const char* kind;
    } rows[] = {
        {StepTemplate::condition, "condition2", "condition"},
        {StepTemplate::switchCase, "switch", "switch"},
        {StepTemplate::foreach, "foreach", "foreach"},
        {StepTemplate::parallel, "parallel", "parallel"},
        {StepTemplate::loop, "loop", "loop"},
        {StepTemplate::approval, "approval", "approval"},
        {StepTemplate::delay, "delay", "delay"},
        {StepTemplate::set, "set", "set"},
        {StepTemplate::transform, "transform", "transform"},
        {StepTemplate::verify, "verify", "verify"},
        {StepTemplate::subworkflow, "subworkflow", "subworkflow"},
        {StepTemplate::notify, "notify2", "notify"},
        {StepTemplate::fail, "fail", "fail"},
        {StepTemplate::output, "output", "output"},
    };
    ASSERT_EQ(std::size(rows), allStepTemplates.size());
    const WorkflowDocument base = document(crowded);
    for (std::size_t i = 0; i < allStepTemplates.size(); ++i) {
        const auto& row = rows[i];
        const std::string label(rawValue(row.item));
        EXPECT_EQ(allStepTemplates[i], row.item) << label << " is listed in palette order";
        EXPECT_EQ(stepTemplateFromRawValue(label), row.item);

        const WorkflowStep step = Palette::makeStep(row.item, base, {"daily"});
        EXPECT_EQ(step.id, row.id) << label;
        EXPECT_EQ(step.kind.name(), row.kind) << label;
        EXPECT_EQ(step, (WorkflowStep{.id = step.id, .kind = step.kind}))
            << label << ": no name, needs, condition, retry, time limit or handler";

        const WorkflowDocument added = inserting(base, step);
        EXPECT_EQ(structuralProblems(added), std::vector<std::string>{}) << label;
        expectCodecRoundTrip(added, label);
        EXPECT_EQ(errors(added), std::vector<std::string>{}) << label;
    }
    EXPECT_EQ(stepTemplateFromRawValue("Condition"), std::nullopt);
    EXPECT_EQ(stepTemplateFromRawValue("switch"), std::nullopt);
}

TEST(PaletteTest, RepeatedTemplatesNumberTheirIds) {
    WorkflowDocument doc = document("  steps: []\n");
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        WorkflowStep step = Palette::makeStep(StepTemplate::condition, doc, {});
        ids.push_back(step.id);
        doc = inserting(doc, std::move(step));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"condition", "condition2", "condition3"}));
    EXPECT_EQ(structuralProblems(doc), std::vector<std::string>{});
}

TEST(PaletteTest, SubworkflowRunsTheFirstOtherWorkflow) {
    const WorkflowDocument doc = document("  steps: []\n");
    const auto workflowOf = [&](const std::vector<std::string>& others) {
        return std::get<SubworkflowStep>(
                   Palette::makeStep(StepTemplate::subworkflow, doc, others).kind)
            .workflow;
    };
    EXPECT_EQ(workflowOf({"daily-report", "backup"}), "daily-report");
    EXPECT_EQ(workflowOf({}), "");
}

TEST(PaletteTest, ToolsAndAgentsMakeStepsNamedAfterThem) {
    const WorkflowDocument doc = document("  steps: [{id: run, fail: x}]\n");

    ToolManifest shell;
    shell.identifier = "shell.run";
    shell.inputSchema = JSONSchema(JSONValue::parse(R"({"type": "object",
        "properties": {"command": {"type": "string"}, "cwd": {"type": "string"}},
        "required": ["command"]})"));
    const WorkflowStep tool = Palette::makeStep(shell, doc, {});
    EXPECT_EQ(tool.id, "run2");
    const auto& toolStep = std::get<ToolStep>(tool.kind);
    EXPECT_EQ(toolStep.tool, "shell.run");
    EXPECT_EQ(toolStep.arguments, ArgumentForm::stub(shell));
    EXPECT_TRUE(toolStep.arguments.contains("command"));
    EXPECT_FALSE(toolStep.arguments.contains("cwd")) << "only required arguments get stubs";

    ToolManifest digits;
    digits.identifier = "x.2fa";
    EXPECT_EQ(Palette::makeStep(digits, doc, {}).id, "step2fa");

    AgentProfile researcher;
    researcher.name = "Web Researcher";
    const WorkflowStep agent = Palette::makeStep(researcher, doc, {});
    EXPECT_EQ(agent.id, "webResearcher");
    EXPECT_EQ(agent.kind,
              WorkflowStepKind(AgentStep{.agent = ProfileAgentReference{"Web Researcher"}}));

    AgentProfile symbols;
    symbols.name = "!!! ???";
    EXPECT_EQ(Palette::makeStep(symbols, doc, {}).id, "agent");

    const WorkflowDocument added = inserting(inserting(doc, tool), agent);
    EXPECT_EQ(structuralProblems(added), std::vector<std::string>{});
    expectCodecRoundTrip(added, "tool and agent");
}

TEST(PaletteTest, FreshIDsAreValidAndUnused) {
    const WorkflowDocument doc = document(R"(  steps:
    - {id: step, fail: x}
    - {id: step2, fail: x}
    - {id: Run-Now_1, fail: x}
)");
    const struct {
        const char* base;
        const char* expected;
    } rows[] = {
        {"fetch", "fetch"},
        {"Run-Now_1", "Run-Now_12"},
        {"_private", "_private"},
        {"héllo wörld!", "hllowrld"},
        {"2fa", "step2fa"},
        {"-a_b-", "stepab"},
        {"", "step3"},
        {"ü", "step3"},
    };
    for (const auto& row : rows) {
        const std::string id = Palette::freshID(row.base, doc);
        EXPECT_EQ(id, row.expected) << row.base;
        EXPECT_TRUE(WorkflowValidator::isValidIdentifier(id)) << row.base;
    }
}

TEST(PaletteTest, BlankDocumentsTakeTheFirstFreeName) {
    const struct {
        std::set<std::string> existing;
        const char* id;
        const char* name;
    } rows[] = {
        {{}, "new-workflow", "New workflow"},
        {{"new-workflow-2"}, "new-workflow", "New workflow"},
        {{"new-workflow", "new-workflow-2"}, "new-workflow-3", "New workflow 3"},
        {{"new-workflow", "new-workflow-3"}, "new-workflow-2", "New workflow 2"},
    };
    for (const auto& row : rows) {
        const WorkflowDocument doc = Palette::blankDocument(row.existing);
        EXPECT_EQ(doc.metadata.id, row.id);
        EXPECT_EQ(doc.metadata.name, row.name);
    }
}

TEST(PaletteTest, BlankDocumentIsAValidOneStepWorkflow) {
    const WorkflowDocument doc = Palette::blankDocument({});
    EXPECT_EQ(doc.apiVersion, "tarqsys/v1");
    EXPECT_EQ(doc.kind, "Automation");
    EXPECT_EQ(doc.metadata.description, "");
    EXPECT_TRUE(doc.metadata.tags.empty());
    EXPECT_EQ(doc.spec.triggers, std::vector<WorkflowTrigger>{ManualTrigger{}});
    EXPECT_TRUE(doc.spec.parameters.empty());
    EXPECT_TRUE(doc.spec.permissions.isEmpty());
    EXPECT_TRUE(doc.spec.budget.isEmpty());
    EXPECT_TRUE(doc.spec.variables.empty());
    EXPECT_TRUE(doc.spec.onError.empty());
    EXPECT_TRUE(doc.spec.layout.empty());
    const WorkflowStep start{
        .id = "start", .kind = SetStep{.values = {{"started", JSONValue("${{ env.DATETIME }}")}}}};
    EXPECT_EQ(doc.spec.steps, std::vector<WorkflowStep>{start});

    EXPECT_EQ(errors(doc), std::vector<std::string>{});
    expectCodecRoundTrip(doc, "blank document");
}

TEST(PaletteTest, QueriesMatchEveryWordInAnyCase) {
    const struct {
        const char* query;
        const char* text;
        bool expected;
    } rows[] = {
        {"", "anything", true},
        {"   ", "anything", true},
        {"Loop  While", "loop while repeat", true},
        {"while loop", "loop while repeat", true},
        {"loop x", "loop while repeat", false},
        {"EACH", "for each foreach loop list", true},
        {"rép", "Répéter", true},
        {"shell", "", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Palette::matches(row.query, row.text), row.expected)
            << "'" << row.query << "' in '" << row.text << "'";

    for (const StepTemplate item : allStepTemplates)
        EXPECT_TRUE(Palette::matches(" ", searchText(item))) << rawValue(item);
    EXPECT_TRUE(Palette::matches("Loop  While", searchText(StepTemplate::loop)));
}

TEST(PaletteTest, IdBasesOfToolsAndNames) {
    const struct {
        const char* identifier;
        const char* expected;
    } tools[] = {
        {"shell.run", "run"},
        {"files.zip.create", "create"},
        {"trailing.", "trailing"},
        {"plain", "plain"},
        {"...", "..."},
        {"", ""},
    };
    for (const auto& row : tools)
        EXPECT_EQ(Palette::idBase(row.identifier), row.expected) << row.identifier;

    const struct {
        const char* name;
        const char* expected;
    } names[] = {
        {"Code reviewer", "codeReviewer"},
        {"RESEARCH-bot 2", "researchBot2"},
        {"  web   researcher ", "webResearcher"},
        {"élan vital", "élanVital"},
        {"straße", "straße"},
        {"!!!", "agent"},
        {"", "agent"},
    };
    for (const auto& row : names)
        EXPECT_EQ(MetadataSlug::camel(row.name), row.expected) << row.name;
}

} // namespace
} // namespace tarq::features::workflow
