#pragma once

#include "features/workflow/SchemaField.h"
#include "features/workflow/StepStyles.h"
#include "features/workflow/WorkflowStudioModel.h"

#include "workflow/document/WorkflowStep.h"

#include "persistence/WorkflowRow.h"

#include "core/AgentTypes.h"
#include "core/JSONValue.h"
#include "core/Permissions.h"
#include "core/ToolManifest.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::features::workflow {

// A picker's entry: what it shows and the value it stands for. A header is a
// family title that cannot be chosen.
struct Choice {
    std::string label;
    std::string value;
    bool isHeader = false;
    bool operator==(const Choice&) const = default;
};

// What a refused inspector edit says; shown under the control as it stands.
template <class T> using Checked = std::expected<T, std::string>;

// The decisions of the step inspector with a fixed text or number, as pure
// functions of what the inspector shows, so the widgets only show and forward.
// Any thread.
class InspectorRules {
public:
    InspectorRules() = delete;

    // ---- header ----
    // "condition · in each1"; the kind alone at the top level.
    static std::string kindLine(std::string_view kind, const std::optional<std::string>& container);
    // The typed display name without spaces and tabs at either end; none
    // (removed) when nothing is left.
    static std::optional<std::string> displayName(std::string_view typed);

    // ---- flow ----
    // Blank (white space and line breaks only) removes the condition; any
    // other text is kept exactly as typed.
    static std::optional<std::string> onlyWhen(std::string_view typed);
    // Emptied removes the limit; zero or less is refused.
    static Checked<std::optional<double>> timeLimit(std::optional<double> seconds);
    // The policy "Retry on failure" creates: 3 attempts, 2 s, ×2, not forced.
    static tarq::workflow::WorkflowRetryPolicy defaultRetry();
    static Checked<tarq::workflow::WorkflowRetryPolicy>
    retryAttempts(tarq::workflow::WorkflowRetryPolicy policy, std::optional<double> attempts);
    static Checked<tarq::workflow::WorkflowRetryPolicy>
    retryWait(tarq::workflow::WorkflowRetryPolicy policy, std::optional<double> seconds);
    static Checked<tarq::workflow::WorkflowRetryPolicy>
    retryMultiplier(tarq::workflow::WorkflowRetryPolicy policy, std::optional<double> factor);
    // "Nothing" (the empty value) and then each sibling.
    static std::vector<Choice> onErrorChoices(const std::vector<std::string>& siblings);

    // ---- kinds ----
    // New "then" list; the ids it names leave "otherwise" (and the reverse).
    static tarq::workflow::ConditionStep withThen(tarq::workflow::ConditionStep step,
                                                  std::vector<std::string> then);
    static tarq::workflow::ConditionStep withOtherwise(tarq::workflow::ConditionStep step,
                                                       std::vector<std::string> otherwise);
    // A JSON list typed as such, else the text as typed.
    static JSONValue foreachItems(std::string_view typed);
    // Whole numbers of 1 or more, with `message` for anything else.
    static Checked<std::int64_t> atLeastOne(std::optional<double> value, std::string_view message);
    // "Every step's output" (the empty value), then each body step.
    static std::vector<Choice> collectChoices(const std::vector<tarq::workflow::WorkflowStep>& body);
    static Checked<std::string> approvalMessage(std::string_view typed);
    static Checked<JSONValue> delaySeconds(std::string_view typed);
    // Trimmed of spaces and tabs; none when nothing is left.
    static std::optional<std::string> optionalName(std::string_view typed);
    // Empty removes the title; anything else, spaces only included, is kept.
    static std::optional<std::string> notifyTitle(std::string_view typed);
    // The workflow referred to first when the library does not list it (an em
    // dash for none), then every listed workflow but the open one.
    static std::vector<Choice> workflowChoices(const std::string& workflow,
                                               const std::vector<persistence::WorkflowRow>& rows,
                                               const std::optional<std::string>& openWorkflow);
    static std::string bodyNote(std::size_t count);

    // ---- tool ----
    // The item of a tool id without a manifest first, then one header per
    // family (in plain text order) followed by its tools' identifiers.
    static std::vector<Choice> toolChoices(const std::string& tool,
                                           const std::vector<ToolManifest>& manifests,
                                           bool installed);
    static std::string notInstalledText(std::string_view tool);
    static std::string kindWord(const SchemaField::Kind& kind);
    // The step's argument names no field declares, in plain text order.
    static std::vector<std::string> undeclaredNames(const JSONValue::Object& arguments,
                                                    const std::vector<SchemaField>& fields);
    enum class ArgumentControl { boolean, enumeration, text };
    static ArgumentControl argumentControl(const SchemaField& field,
                                           const std::optional<JSONValue>& value);
    // "not set" (the empty value) only when optional, then "true" and "false".
    static std::vector<Choice> booleanChoices(bool required);
    // "not set" unless required and set, the current value when it is not an
    // option, then every option.
    static std::vector<Choice> enumChoices(const std::optional<std::string>& value,
                                           const std::vector<std::string>& options, bool required);
    // A blank entry keeps the argument as null.
    static JSONValue undeclaredValue(std::string_view typed);
    // "Input", two spaces, the count.
    static std::string schemaTitle(std::string_view title, std::size_t count);

    // ---- agent, switch, parallel ----
    // The tag of "Instructions written here": U+0001 then "inline".
    static const std::string& inlineTag();
    static std::vector<Choice> agentChoices(const tarq::workflow::AgentReference& agent,
                                            const std::vector<AgentProfile>& profiles);
    static std::string agentSelection(const tarq::workflow::AgentReference& agent);
    static tarq::workflow::AgentStep withAgentChoice(tarq::workflow::AgentStep step,
                                                     const std::string& value);
    static std::optional<std::string> modelName(std::string_view typed);
    // "value" followed by the count of cases after the addition.
    static tarq::workflow::SwitchCase newCase(std::size_t casesBefore);
    static Checked<std::vector<tarq::workflow::ParallelBranch>>
    renameBranch(std::vector<tarq::workflow::ParallelBranch> branches, std::size_t index,
                 std::string_view typed);
    static std::string newBranchName(const std::vector<tarq::workflow::ParallelBranch>& branches);

    // ---- run ----
    static constexpr std::size_t kOutputCharacters = 20'000;
    // What "In the selected run" shows of one step's record.
    struct RunLines {
        bool didRun = false;
        StepStyle style;
        bool dryRun = false;
        std::string attempts;
        std::string duration;
        std::optional<std::string> timesRun;
        std::optional<std::string> note;
        std::optional<std::string> error;
        std::optional<std::string> output; // the box's text
        bool noOutputKept = false;
    };
    static RunLines runLines(const std::optional<StepRunInfo>& info, bool waitingApproval,
                             bool dryRun);
    // Pretty JSON with every secret hidden, then cut to its first 20,000
    // characters: hiding first keeps a secret across the cut from showing in
    // part.
    static std::string outputText(const JSONValue& output);
};

// How a tool's side-effect class is shown.
struct SideEffectStyle {
    SideEffectStyle() = delete;
    static std::string label(SideEffect effect);
    static std::string symbol(SideEffect effect);
    static const ui::ThemeColor& color(SideEffect effect);
};

} // namespace tarq::features::workflow
