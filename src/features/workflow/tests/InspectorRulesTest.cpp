#include "features/workflow/inspector/InspectorRules.h"

#include "core/Redactor.h"
#include "core/Unicode.h"

#include "tests/support/RegisteredSecret.h"

#include "ui/Format.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarq::features::workflow {
namespace {

using namespace tarq::workflow;

// The refusal of a checked result, or "" when it was accepted.
template <class T> std::string refusal(const Checked<T>& result) {
    return result ? std::string() : result.error();
}

TEST(InspectorRulesTest, HeaderAndNames) {
    EXPECT_EQ(InspectorRules::kindLine("condition", "each1"), "condition · in each1");
    EXPECT_EQ(InspectorRules::kindLine("tool", std::nullopt), "tool");
    struct Row {
        const char* typed;
        std::optional<std::string> name;
    };
    for (const auto& [typed, name] : {Row{"   ", std::nullopt}, Row{"\t Fetch \t", "Fetch"},
                                      Row{"", std::nullopt}, Row{" a b ", "a b"}})
        EXPECT_EQ(InspectorRules::displayName(typed), name) << typed;
    // Only spaces and tabs go: "Only when" keeps its text as typed unless blank.
    EXPECT_EQ(InspectorRules::onlyWhen(" \n\t "), std::nullopt);
    EXPECT_EQ(InspectorRules::onlyWhen(" ${{ vars.ok }} "), " ${{ vars.ok }} ");
    EXPECT_EQ(InspectorRules::notifyTitle("   "), "   ");
    EXPECT_EQ(InspectorRules::notifyTitle(""), std::nullopt);
    EXPECT_EQ(InspectorRules::optionalName("  "), std::nullopt);
}

TEST(InspectorRulesTest, FlowNumbers) {
    const std::string positive = "Use a positive number of seconds.";
    EXPECT_EQ(refusal(InspectorRules::timeLimit(0)), positive);
    EXPECT_EQ(refusal(InspectorRules::timeLimit(-5)), positive);
    EXPECT_EQ(*InspectorRules::timeLimit(0.5), std::optional(0.5));
    EXPECT_EQ(*InspectorRules::timeLimit(std::nullopt), std::optional<double>()) << "emptied removes it";

    const auto fresh = InspectorRules::defaultRetry();
    EXPECT_EQ(fresh, (WorkflowRetryPolicy{3, 2, 2, false}));
    struct Row {
        const char* label;
        Checked<WorkflowRetryPolicy> result;
        Checked<WorkflowRetryPolicy> expected;
    };
    const WorkflowRetryPolicy forced{3, 2, 2, true};
    const Row rows[] = {
        {"attempts emptied", InspectorRules::retryAttempts(fresh, std::nullopt),
         std::unexpected("Use 1 or more.")},
        {"attempts 0", InspectorRules::retryAttempts(fresh, 0), std::unexpected("Use 1 or more.")},
        {"attempts past 64 bits", InspectorRules::retryAttempts(fresh, 1e19),
         std::unexpected("Enter a whole number.")},
        {"attempts 5 keeps the rest", InspectorRules::retryAttempts(forced, 5),
         WorkflowRetryPolicy{5, 2, 2, true}},
        {"wait 0", InspectorRules::retryWait(forced, 0), WorkflowRetryPolicy{3, 0, 2, true}},
        {"wait -1", InspectorRules::retryWait(fresh, -1), std::unexpected("Use 0 or more.")},
        {"wait emptied", InspectorRules::retryWait(fresh, std::nullopt), std::unexpected("Use 0 or more.")},
        {"multiplier 0.5", InspectorRules::retryMultiplier(fresh, 0.5), std::unexpected("Use 1 or more.")},
        {"multiplier 1", InspectorRules::retryMultiplier(fresh, 1), WorkflowRetryPolicy{3, 2, 1, false}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.result, row.expected) << row.label;

    EXPECT_EQ(InspectorRules::onErrorChoices({}), (std::vector<Choice>{{"Nothing", ""}}));
    EXPECT_EQ(InspectorRules::onErrorChoices({"b", "a"}),
              (std::vector<Choice>{{"Nothing", ""}, {"b", "b"}, {"a", "a"}}));
}

TEST(InspectorRulesTest, KindFields) {
    struct Delay {
        const char* typed;
        Checked<JSONValue> expected;
    };
    const std::string notSeconds = "Enter a number of seconds, or an expression.";
    const Delay delays[] = {
        {"5", JSONValue(5)},
        {"1.5", JSONValue(1.5)},
        {"2.0", JSONValue(2)},
        {"0", JSONValue(0)},
        {"-1", std::unexpected("A delay cannot be negative.")},
        {"soon", std::unexpected(notSeconds)},
        {"", std::unexpected(notSeconds)},
        {"1e400", std::unexpected(notSeconds)},
        {" ${{ params.wait }}", JSONValue(" ${{ params.wait }}")},
    };
    for (const auto& [typed, expected] : delays)
        EXPECT_EQ(InspectorRules::delaySeconds(typed), expected) << typed;

    EXPECT_EQ(refusal(InspectorRules::approvalMessage("  \n")), "Say what is being approved.");
    EXPECT_EQ(*InspectorRules::approvalMessage(" ok "), " ok ");
    const std::string bound = "A loop needs an upper bound of 1 or more.";
    EXPECT_EQ(refusal(InspectorRules::atLeastOne(0, bound)), bound);
    EXPECT_EQ(refusal(InspectorRules::atLeastOne(std::nullopt, bound)), bound);
    EXPECT_EQ(*InspectorRules::atLeastOne(4, bound), 4);

    EXPECT_EQ(InspectorRules::foreachItems("[1, 2]"), JSONValue(JSONValue::Array{1, 2}));
    EXPECT_EQ(InspectorRules::foreachItems("${{ steps.list.output }}"), JSONValue("${{ steps.list.output }}"));
    EXPECT_EQ(InspectorRules::foreachItems("a\nb"), JSONValue("a\nb")) << "edited lines stay one text";
    EXPECT_EQ(InspectorRules::foreachItems("42"), JSONValue("42"));

    const ConditionStep condition{"x", {"a"}, {"b", "c"}};
    EXPECT_EQ(InspectorRules::withThen(condition, {"a", "b"}), (ConditionStep{"x", {"a", "b"}, {"c"}}));
    EXPECT_EQ(InspectorRules::withOtherwise(condition, {"b", "c", "a"}),
              (ConditionStep{"x", {}, {"b", "c", "a"}}));

    EXPECT_EQ(InspectorRules::bodyNote(0), "No step inside yet. Select this step and add one from the palette.");
    EXPECT_EQ(InspectorRules::bodyNote(1), "1 step inside. Select this step and use Add to put another one in.");
}

TEST(InspectorRulesTest, PickerChoices) {
    WorkflowStep a;
    a.id = "a";
    EXPECT_EQ(InspectorRules::collectChoices({a}),
              (std::vector<Choice>{{"Every step's output", ""}, {"a", "a"}}));

    persistence::WorkflowRow mine;
    mine.id = "mine";
    mine.name = "Mine";
    persistence::WorkflowRow other;
    other.id = "other";
    other.name = "Other";
    EXPECT_EQ(InspectorRules::workflowChoices("other", {mine, other}, "mine"),
              (std::vector<Choice>{{"Other", "other"}}))
        << "the open workflow is never offered";
    EXPECT_EQ(InspectorRules::workflowChoices("gone", {mine}, std::nullopt),
              (std::vector<Choice>{{"gone", "gone"}, {"Mine", "mine"}}));
    EXPECT_EQ(InspectorRules::workflowChoices("", {}, std::nullopt), (std::vector<Choice>{{"—", ""}}));

    const auto manifest = [](const char* id, const char* family) {
        ToolManifest made;
        made.identifier = id;
        made.family = family;
        return made;
    };
    const std::vector<ToolManifest> manifests{manifest("filesystem.list", "filesystem"),
                                              manifest("browser.open", "browser"),
                                              manifest("filesystem.copy", "filesystem")};
    EXPECT_EQ(InspectorRules::toolChoices("filesystem.list", manifests, true),
              (std::vector<Choice>{{"browser", "", true},
                                   {"browser.open", "browser.open"},
                                   {"filesystem", "", true},
                                   {"filesystem.list", "filesystem.list"},
                                   {"filesystem.copy", "filesystem.copy"}}));
    EXPECT_EQ(InspectorRules::toolChoices("gone.tool", {}, false),
              (std::vector<Choice>{{"gone.tool", "gone.tool"}}));
    EXPECT_EQ(InspectorRules::notInstalledText("gone.tool"),
              "The tool “gone.tool” is not installed. Choose another tool, or install the skill "
              "that provides it.");

    EXPECT_EQ(InspectorRules::booleanChoices(true), (std::vector<Choice>{{"true", "true"}, {"false", "false"}}));
    EXPECT_EQ(InspectorRules::booleanChoices(false).front(), (Choice{"not set", ""}));
    const std::vector<std::string> options{"fast", "slow"};
    EXPECT_EQ(InspectorRules::enumChoices("odd", options, true),
              (std::vector<Choice>{{"odd", "odd"}, {"fast", "fast"}, {"slow", "slow"}}));
    EXPECT_EQ(InspectorRules::enumChoices(std::nullopt, options, true).front(), (Choice{"not set", ""}));
}

TEST(InspectorRulesTest, ToolArguments) {
    const auto field = [](SchemaField::Kind kind) {
        return SchemaField{.name = "x", .kind = kind, .required = false, .summary = {}, .schema = {}};
    };
    using Case = SchemaField::Kind::Case;
    using Control = InspectorRules::ArgumentControl;
    EXPECT_EQ(InspectorRules::argumentControl(field(Case::boolean), JSONValue(1)), Control::boolean);
    EXPECT_EQ(InspectorRules::argumentControl(field(Case::boolean), JSONValue("${{ p.x }}")), Control::text);
    EXPECT_EQ(InspectorRules::argumentControl(field(SchemaField::Kind::enumeration({"a"})), std::nullopt),
              Control::enumeration);
    EXPECT_EQ(InspectorRules::argumentControl(field(Case::integer), JSONValue(2)), Control::text);
    EXPECT_EQ(InspectorRules::kindWord(Case::boolean), "true / false");
    EXPECT_EQ(InspectorRules::kindWord(SchemaField::Kind::enumeration({"a"})), "choice");

    const JSONValue::Object arguments{{"zeta", 1}, {"path", "~"}, {"Alpha", 2}};
    EXPECT_EQ(InspectorRules::undeclaredNames(arguments, {SchemaField{.name = "path"}}),
              (std::vector<std::string>{"Alpha", "zeta"}));
    EXPECT_EQ(InspectorRules::undeclaredValue(" \n"), JSONValue());
    EXPECT_EQ(InspectorRules::undeclaredValue("42"), JSONValue(42));
    EXPECT_EQ(InspectorRules::undeclaredValue(" ${{ a }}"), JSONValue(" ${{ a }}"));
    EXPECT_EQ(InspectorRules::schemaTitle("Input", 0), "Input  0");

    EXPECT_EQ(SideEffectStyle::label(SideEffect::external), "sends outside this computer");
    EXPECT_EQ(SideEffectStyle::symbol(SideEffect::privileged), "lock.open");
}

TEST(InspectorRulesTest, AgentSwitchAndParallel) {
    EXPECT_EQ(InspectorRules::inlineTag(), std::string("\x01inline"));
    EXPECT_EQ(InspectorRules::inlineTag().size(), 7u);
    AgentProfile writer;
    writer.name = "writer";
    const auto choices = InspectorRules::agentChoices(ProfileAgentReference{"gone"}, {writer});
    EXPECT_EQ(choices, (std::vector<Choice>{{"gone", "gone"},
                                            {"writer", "writer"},
                                            {"Instructions written here", InspectorRules::inlineTag()}}));

    AgentStep step;
    step.objective = "keep";
    step.agent = InlineAgent{"do it", "a/b", {"files.*"}};
    auto profiled = InspectorRules::withAgentChoice(step, "writer");
    EXPECT_EQ(profiled.agent, AgentReference(ProfileAgentReference{"writer"}));
    EXPECT_EQ(profiled.objective, "keep");
    auto back = InspectorRules::withAgentChoice(profiled, InspectorRules::inlineTag());
    EXPECT_EQ(back.agent, AgentReference(InlineAgent{})) << "inline instructions are not brought back";
    EXPECT_EQ(InspectorRules::withAgentChoice(step, InspectorRules::inlineTag()).agent, step.agent);
    EXPECT_EQ(InspectorRules::modelName("  a/b \t"), "a/b");
    EXPECT_EQ(InspectorRules::modelName("   "), std::nullopt);

    EXPECT_EQ(InspectorRules::newCase(2).value, JSONValue("value3"));

    const auto branches = [](std::vector<std::string> names) {
        std::vector<ParallelBranch> made;
        for (auto& name : names)
            made.push_back({std::move(name), {}});
        return made;
    };
    EXPECT_EQ(InspectorRules::newBranchName({}), "branch1");
    EXPECT_EQ(InspectorRules::newBranchName(branches({"branch1", "branch2"})), "branch3");
    EXPECT_EQ(InspectorRules::newBranchName(branches({"branch2"})), "branch3");
    EXPECT_EQ(InspectorRules::newBranchName(branches({"branch2", "x"})), "branch3");

    const auto two = branches({"caf\xC3\xA9", "b"}); // "café" precomposed
    struct Rename {
        const char* label;
        std::size_t index;
        std::string typed;
        Checked<std::string> name;
    };
    const Rename renames[] = {
        {"blank", 1, " \t ", std::unexpected("A branch needs a name.")},
        {"another's name", 1, " caf\xC3\xA9 ", std::unexpected("Another branch already has this name.")},
        {"another's name decomposed", 1, "cafe\xCC\x81", std::unexpected("Another branch already has this name.")},
        {"its own name", 0, "caf\xC3\xA9", std::string("caf\xC3\xA9")},
        {"trimmed", 1, "  fast\t", std::string("fast")},
    };
    for (const auto& rename : renames) {
        const auto result = InspectorRules::renameBranch(two, rename.index, rename.typed);
        if (!rename.name) {
            EXPECT_EQ(refusal(result), rename.name.error()) << rename.label;
            continue;
        }
        ASSERT_TRUE(result) << rename.label;
        EXPECT_EQ((*result)[rename.index].name, *rename.name) << rename.label;
    }
}

TEST(InspectorRulesTest, RunLines) {
    const Date start = Date::fromTimePoint(std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));
    EXPECT_FALSE(InspectorRules::runLines(std::nullopt, false, false).didRun);

    StepRunInfo info;
    info.status = StepStatus::succeeded;
    info.attempts = 0;
    info.instances = 4;
    info.startedAt = start;
    info.endedAt = start.addingSeconds(-3);
    info.note = "";
    auto lines = InspectorRules::runLines(info, false, true);
    EXPECT_TRUE(lines.didRun);
    EXPECT_TRUE(lines.dryRun);
    EXPECT_EQ(lines.attempts, "—");
    EXPECT_EQ(lines.duration, ui::Format::duration(0.0)) << "an end before the start is no time";
    EXPECT_EQ(lines.timesRun, "4");
    EXPECT_EQ(lines.note, std::nullopt);
    EXPECT_TRUE(lines.noOutputKept) << "finished without output";
    EXPECT_EQ(lines.output, std::nullopt);

    info.output = StepOutput(JSONValue());
    info.attempts = 3;
    info.instances = 1;
    info.endedAt.reset();
    lines = InspectorRules::runLines(info, false, false);
    EXPECT_EQ(lines.attempts, "3");
    EXPECT_EQ(lines.duration, "—");
    EXPECT_EQ(lines.timesRun, std::nullopt);
    EXPECT_TRUE(lines.noOutputKept) << "a null output is none";

    // The engine numbers a foreach's items from 0; the person reads the 37th as 37.
    info.status = StepStatus::failed;
    info.error = "iteration 36: step 'work' failed: it broke";
    lines = InspectorRules::runLines(info, false, false);
    EXPECT_EQ(lines.error, "Iteration 37 · Step “work” · Failed: it broke");

    info.status = StepStatus::running;
    lines = InspectorRules::runLines(info, true, false);
    EXPECT_FALSE(lines.noOutputKept) << "still running";
    EXPECT_EQ(lines.style, StepStyle::of(StepStatus::running, true));
    EXPECT_TRUE(lines.style.isActive);
}

TEST(InspectorRulesTest, OutputIsCutWithoutAMarkAndNeverShowsASecret) {
    const std::string secret = "hunter2-correct-horse";
    test::RegisteredSecret registered(secret);
    // The pretty text is `"` + the text + `"`: the secret straddles the cut.
    const std::size_t before = InspectorRules::kOutputCharacters - 1 - 5;
    const std::string text = std::string(before, 'a') + secret + std::string(100, 'b');
    const std::string shown = InspectorRules::outputText(JSONValue(text));
    EXPECT_EQ(unicode::graphemeCount(shown), InspectorRules::kOutputCharacters);
    EXPECT_EQ(shown.find("hunter"), std::string::npos) << "no part of the secret shows";
    EXPECT_TRUE(shown.ends_with("«reda")) << "hidden first, then cut";
    EXPECT_EQ(shown.find("…"), std::string::npos);

    const std::string whole = InspectorRules::outputText(JSONValue(JSONValue::Object{{"k", secret}}));
    EXPECT_EQ(whole, "{\n  \"k\" : \"«redacted»\"\n}");
}

} // namespace
} // namespace tarq::features::workflow
