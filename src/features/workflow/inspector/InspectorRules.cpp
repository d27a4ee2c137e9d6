#include "features/workflow/inspector/InspectorRules.h"

#include "features/workflow/ArgumentForm.h"
#include "features/workflow/FormText.h"

#include "ui/Format.h"
#include "ui/RunWords.h"
#include "ui/Theme.h"

#include "core/Redactor.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using namespace tarq::workflow;

namespace {

constexpr std::string_view kExpressionMarker = "${{";

bool isBlank(std::string_view text) {
    return unicode::trimmedWhitespaceAndNewlines(text).empty();
}

std::vector<std::string> without(std::vector<std::string> ids,
                                 const std::vector<std::string>& removed) {
    std::erase_if(ids, [&](const std::string& id) { return std::ranges::find(removed, id) != removed.end(); });
    return ids;
}

} // namespace

// ---- header ----

std::string InspectorRules::kindLine(std::string_view kind,
                                     const std::optional<std::string>& container) {
    if (!container)
        return std::string(kind);
    return fmt::format("{} · in {}", kind, *container);
}

std::optional<std::string> InspectorRules::displayName(std::string_view typed) {
    return optionalName(typed);
}

// ---- flow ----

std::optional<std::string> InspectorRules::onlyWhen(std::string_view typed) {
    if (isBlank(typed))
        return std::nullopt;
    return std::string(typed);
}

Checked<std::optional<double>> InspectorRules::timeLimit(std::optional<double> seconds) {
    if (seconds && *seconds <= 0)
        return std::unexpected("Use a positive number of seconds.");
    return seconds;
}

WorkflowRetryPolicy InspectorRules::defaultRetry() {
    return WorkflowRetryPolicy{.maxAttempts = 3, .backoffSeconds = 2, .backoffMultiplier = 2,
                               .force = false};
}

Checked<WorkflowRetryPolicy> InspectorRules::retryAttempts(WorkflowRetryPolicy policy,
                                                           std::optional<double> attempts) {
    auto whole = atLeastOne(attempts, "Use 1 or more.");
    if (!whole)
        return std::unexpected(whole.error());
    policy.maxAttempts = *whole;
    return policy;
}

Checked<WorkflowRetryPolicy> InspectorRules::retryWait(WorkflowRetryPolicy policy,
                                                       std::optional<double> seconds) {
    if (!seconds || *seconds < 0)
        return std::unexpected("Use 0 or more.");
    policy.backoffSeconds = *seconds;
    return policy;
}

Checked<WorkflowRetryPolicy> InspectorRules::retryMultiplier(WorkflowRetryPolicy policy,
                                                             std::optional<double> factor) {
    if (!factor || *factor < 1)
        return std::unexpected("Use 1 or more.");
    policy.backoffMultiplier = *factor;
    return policy;
}

std::vector<Choice> InspectorRules::onErrorChoices(const std::vector<std::string>& siblings) {
    std::vector<Choice> choices{{"Nothing", ""}};
    for (const auto& id : siblings)
        choices.push_back({id, id});
    return choices;
}

// ---- kinds ----

ConditionStep InspectorRules::withThen(ConditionStep step, std::vector<std::string> then) {
    step.otherwise = without(std::move(step.otherwise), then);
    step.then = std::move(then);
    return step;
}

ConditionStep InspectorRules::withOtherwise(ConditionStep step,
                                            std::vector<std::string> otherwise) {
    step.then = without(std::move(step.then), otherwise);
    step.otherwise = std::move(otherwise);
    return step;
}

JSONValue InspectorRules::foreachItems(std::string_view typed) {
    JSONValue value = ArgumentForm::parseLoose(typed);
    if (value.isArray())
        return value;
    return JSONValue(typed);
}

Checked<std::int64_t> InspectorRules::atLeastOne(std::optional<double> value,
                                                 std::string_view message) {
    if (!value || *value < 1)
        return std::unexpected(std::string(message));
    // The number fields let no fraction through; a whole number past the
    // signed 64-bit range has no integer to become.
    if (std::trunc(*value) != *value || *value >= 9223372036854775808.0)
        return std::unexpected("Enter a whole number.");
    return static_cast<std::int64_t>(*value);
}

std::vector<Choice> InspectorRules::collectChoices(const std::vector<WorkflowStep>& body) {
    std::vector<Choice> choices{{"Every step's output", ""}};
    for (const auto& step : body)
        choices.push_back({step.id, step.id});
    return choices;
}

Checked<std::string> InspectorRules::approvalMessage(std::string_view typed) {
    if (isBlank(typed))
        return std::unexpected("Say what is being approved.");
    return std::string(typed);
}

Checked<JSONValue> InspectorRules::delaySeconds(std::string_view typed) {
    const JSONValue value = ArgumentForm::parseLoose(typed);
    if (value.isInt() || value.isNumber()) {
        if (*value.doubleValue() < 0)
            return std::unexpected("A delay cannot be negative.");
        return value;
    }
    if (typed.find(kExpressionMarker) != std::string_view::npos)
        return JSONValue(typed);
    return std::unexpected("Enter a number of seconds, or an expression.");
}

std::optional<std::string> InspectorRules::optionalName(std::string_view typed) {
    const auto trimmed = FormText::trimmedSpacesAndTabs(typed);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> InspectorRules::notifyTitle(std::string_view typed) {
    if (typed.empty())
        return std::nullopt;
    return std::string(typed);
}

std::vector<Choice>
InspectorRules::workflowChoices(const std::string& workflow,
                                const std::vector<persistence::WorkflowRow>& rows,
                                const std::optional<std::string>& openWorkflow) {
    std::vector<Choice> choices;
    if (std::ranges::none_of(rows, [&](const auto& row) { return row.id == workflow; }))
        choices.push_back({workflow.empty() ? std::string("—") : workflow, workflow});
    for (const auto& row : rows)
        if (row.id != openWorkflow)
            choices.push_back({row.name, row.id});
    return choices;
}

std::string InspectorRules::bodyNote(std::size_t count) {
    if (count == 0)
        return "No step inside yet. Select this step and add one from the palette.";
    return ui::Format::counted(count, "step", "steps") +
           " inside. Select this step and use Add to put another one in.";
}

// ---- tool ----

std::vector<Choice> InspectorRules::toolChoices(const std::string& tool,
                                                const std::vector<ToolManifest>& manifests,
                                                bool installed) {
    std::vector<Choice> choices;
    if (!installed)
        choices.push_back({tool, tool});
    std::map<std::string, std::vector<const ToolManifest*>> families;
    for (const auto& manifest : manifests)
        families[manifest.family].push_back(&manifest);
    for (const auto& [family, members] : families) {
        choices.push_back({family, {}, true});
        for (const auto* manifest : members)
            choices.push_back({manifest->identifier, manifest->identifier});
    }
    return choices;
}

std::string InspectorRules::notInstalledText(std::string_view tool) {
    return fmt::format(
        "The tool “{}” is not installed. Choose another tool, or install the skill that provides it.",
        tool);
}

std::string InspectorRules::kindWord(const SchemaField::Kind& kind) {
    if (kind.which() == SchemaField::Kind::Case::enumeration)
        return "choice";
    return std::string(typeWord(kind));
}

std::vector<std::string> InspectorRules::undeclaredNames(const JSONValue::Object& arguments,
                                                         const std::vector<SchemaField>& fields) {
    std::vector<std::string> names;
    for (const auto& [name, value] : arguments)
        if (std::ranges::none_of(fields, [&](const SchemaField& field) { return field.name == name; }))
            names.push_back(name);
    std::ranges::sort(names);
    return names;
}

InspectorRules::ArgumentControl
InspectorRules::argumentControl(const SchemaField& field, const std::optional<JSONValue>& value) {
    using Case = SchemaField::Kind::Case;
    if (ArgumentForm::text(value).find(kExpressionMarker) != std::string::npos)
        return ArgumentControl::text;
    if (field.kind.which() == Case::boolean)
        return ArgumentControl::boolean;
    if (field.kind.which() == Case::enumeration)
        return ArgumentControl::enumeration;
    return ArgumentControl::text;
}

std::vector<Choice> InspectorRules::booleanChoices(bool required) {
    std::vector<Choice> choices;
    if (!required)
        choices.push_back({"not set", ""});
    choices.push_back({"true", "true"});
    choices.push_back({"false", "false"});
    return choices;
}

std::vector<Choice> InspectorRules::enumChoices(const std::optional<std::string>& value,
                                                const std::vector<std::string>& options,
                                                bool required) {
    std::vector<Choice> choices;
    if (!required || !value)
        choices.push_back({"not set", ""});
    if (value && std::ranges::find(options, *value) == options.end())
        choices.push_back({*value, *value});
    for (const auto& option : options)
        choices.push_back({option, option});
    return choices;
}

JSONValue InspectorRules::undeclaredValue(std::string_view typed) {
    if (isBlank(typed))
        return JSONValue();
    return ArgumentForm::parseLoose(typed);
}

std::string InspectorRules::schemaTitle(std::string_view title, std::size_t count) {
    return fmt::format("{}  {}", title, count);
}

// ---- agent, switch, parallel ----

const std::string& InspectorRules::inlineTag() {
    static const std::string tag = std::string(1, '\x01') + "inline";
    return tag;
}

std::vector<Choice> InspectorRules::agentChoices(const AgentReference& agent,
                                                 const std::vector<AgentProfile>& profiles) {
    std::vector<Choice> choices;
    if (const auto* profile = std::get_if<ProfileAgentReference>(&agent);
        profile && std::ranges::none_of(profiles, [&](const AgentProfile& known) {
            return known.name == profile->name;
        }))
        choices.push_back({profile->name, profile->name});
    for (const auto& profile : profiles)
        choices.push_back({profile.name, profile.name});
    choices.push_back({"Instructions written here", inlineTag()});
    return choices;
}

std::string InspectorRules::agentSelection(const AgentReference& agent) {
    if (const auto* profile = std::get_if<ProfileAgentReference>(&agent))
        return profile->name;
    return inlineTag();
}

AgentStep InspectorRules::withAgentChoice(AgentStep step, const std::string& value) {
    if (value != inlineTag()) {
        step.agent = ProfileAgentReference{value};
        return step;
    }
    if (!std::holds_alternative<InlineAgent>(step.agent))
        step.agent = InlineAgent{};
    return step;
}

std::optional<std::string> InspectorRules::modelName(std::string_view typed) {
    return optionalName(typed);
}

SwitchCase InspectorRules::newCase(std::size_t casesBefore) {
    return SwitchCase{JSONValue(fmt::format("value{}", casesBefore + 1)), {}};
}

Checked<std::vector<ParallelBranch>>
InspectorRules::renameBranch(std::vector<ParallelBranch> branches, std::size_t index,
                             std::string_view typed) {
    const std::string name(FormText::trimmedSpacesAndTabs(typed));
    if (name.empty())
        return std::unexpected("A branch needs a name.");
    for (std::size_t other = 0; other < branches.size(); ++other)
        if (other != index && unicode::canonicallyEqual(branches[other].name, name))
            return std::unexpected("Another branch already has this name.");
    if (index < branches.size())
        branches[index].name = name;
    return branches;
}

std::string InspectorRules::newBranchName(const std::vector<ParallelBranch>& branches) {
    for (std::size_t n = branches.size() + 1;; ++n) {
        const std::string name = fmt::format("branch{}", n);
        if (std::ranges::none_of(branches, [&](const auto& branch) { return branch.name == name; }))
            return name;
    }
}

// ---- run ----

InspectorRules::RunLines InspectorRules::runLines(const std::optional<StepRunInfo>& info,
                                                  bool waitingApproval, bool dryRun) {
    RunLines lines;
    if (!info)
        return lines;
    lines.didRun = true;
    lines.style = StepStyle::of(info->status, waitingApproval);
    lines.dryRun = dryRun;
    lines.attempts = info->attempts < 1 ? std::string("—") : std::to_string(info->attempts);
    std::optional<double> seconds;
    if (info->startedAt && info->endedAt)
        seconds = std::max(0.0, info->endedAt->secondsSince(*info->startedAt));
    lines.duration = ui::Format::duration(seconds);
    if (info->instances >= 2)
        lines.timesRun = std::to_string(info->instances);
    if (info->note && !info->note->empty())
        lines.note = info->note;
    if (info->error && !info->error->empty())
        lines.error = ui::runErrorText(*info->error).toStdString();
    if (!info->output || info->output->isNull())
        lines.noOutputKept = isTerminal(info->status);
    else
        lines.output = outputText(*info->output);
    return lines;
}

std::string InspectorRules::outputText(const JSONValue& output) {
    const std::string hidden = Redactor::shared().redact(output.serialized(true));
    return unicode::truncatedToGraphemes(hidden, kOutputCharacters);
}

// ---- side effects ----

std::string SideEffectStyle::label(SideEffect effect) {
    switch (effect) {
    case SideEffect::read:
        return "reads only";
    case SideEffect::write:
        return "changes files or state";
    case SideEffect::external:
        return "sends outside this computer";
    case SideEffect::destructive:
        return "can destroy data";
    case SideEffect::privileged:
        return "privileged";
    }
    std::unreachable();
}

std::string SideEffectStyle::symbol(SideEffect effect) {
    switch (effect) {
    case SideEffect::read:
        return "eye";
    case SideEffect::write:
        return "pencil";
    case SideEffect::external:
        return "paperplane";
    case SideEffect::destructive:
        return "flame";
    case SideEffect::privileged:
        return "lock.open";
    }
    std::unreachable();
}

const ui::ThemeColor& SideEffectStyle::color(SideEffect effect) {
    switch (effect) {
    case SideEffect::read:
        return Theme::success();
    case SideEffect::write:
        return Theme::blue();
    case SideEffect::external:
        return Theme::warning();
    case SideEffect::destructive:
    case SideEffect::privileged:
        return Theme::danger();
    }
    std::unreachable();
}

} // namespace tarq::features::workflow
