#include "features/workflow/Palette.h"

#include "features/workflow/ArgumentForm.h"

#include "workflow/validation/WorkflowValidator.h"

#include "core/Unicode.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <ranges>
#include <utility>

namespace tarq::features::workflow {

using namespace tarq::workflow;

namespace {

struct TemplateTexts {
    std::string_view raw;
    std::string_view title;
    std::string_view summary;
    std::string_view searchText;
    std::string_view idBase;
};

// Indexed by the enumeration's value.
constexpr std::array<TemplateTexts, 14> templateTexts = {{
    {"condition", "Condition",
     "Runs some steps only when an expression is true, others when it is false.",
     "condition if then else", "condition"},
    {"switchCase", "Switch", "Chooses which steps run from the value of an expression.",
     "switch case", "switch"},
    {"foreach", "For each", "Repeats its steps once for every item of a list.",
     "for each foreach loop list", "foreach"},
    {"parallel", "Parallel", "Runs several branches at the same time and waits for all of them.",
     "parallel branches fork join", "parallel"},
    {"loop", "Loop while",
     "Repeats its steps while an expression is true, up to a fixed number of times.",
     "loop while repeat", "loop"},
    {"approval", "Approval gate", "Pauses the run until a person approves.", "approval gate manual",
     "approval"},
    {"delay", "Delay", "Waits a number of seconds.", "delay wait sleep", "delay"},
    {"set", "Set variables", "Assigns workflow variables.", "set variables", "set"},
    {"transform", "Transform", "Computes a value from an expression.",
     "transform expression compute", "transform"},
    {"verify", "Verify", "Checks that files exist or that values are what they should be.",
     "verify assert check", "verify"},
    {"subworkflow", "Run another workflow", "Runs one of your other workflows as a step.",
     "subworkflow run another workflow", "subworkflow"},
    {"notify", "Notify", "Posts a notification.", "notify notification", "notify"},
    {"fail", "Fail", "Stops with an error message.", "fail stop error", "fail"},
    {"output", "Output", "Declares the results and files the workflow produces.",
     "output result artifact", "output"},
}};

const TemplateTexts& textsOf(StepTemplate item) noexcept {
    return templateTexts[static_cast<std::size_t>(item)];
}

WorkflowStepKind templateKind(StepTemplate item, const std::vector<std::string>& otherWorkflows) {
    switch (item) {
    case StepTemplate::condition:
        return ConditionStep{.condition = "${{ len(params) >= 0 }}"};
    case StepTemplate::switchCase:
        return SwitchStep{.on = "${{ env.DATE }}"};
    case StepTemplate::foreach:
        return ForeachStep{.items = JSONValue::array(), .itemName = "item", .concurrency = 1};
    case StepTemplate::parallel:
        return ParallelStep{};
    case StepTemplate::loop:
        return LoopStep{.condition = "${{ loop.index < 1 }}", .maxIterations = 1};
    case StepTemplate::approval:
        return ApprovalStep{.message = "Continue?"};
    case StepTemplate::delay:
        return DelayStep{.seconds = JSONValue(1)};
    case StepTemplate::set:
        return SetStep{};
    case StepTemplate::transform:
        return TransformStep{.expression = "${{ env.DATE }}"};
    case StepTemplate::verify:
        return VerifyStep{};
    case StepTemplate::subworkflow:
        return SubworkflowStep{.workflow = otherWorkflows.empty() ? "" : otherWorkflows.front()};
    case StepTemplate::notify:
        return NotifyStep{.message = "The workflow reached this step."};
    case StepTemplate::fail:
        return FailStep{.message = "Stopped on purpose."};
    case StepTemplate::output:
        return OutputStep{};
    }
    std::unreachable();
}

bool isASCIILetterOrDigit(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Judged by the cluster's first code point, as a base letter carries its
// combining marks with it.
bool isLetterOrNumber(std::string_view cluster) noexcept {
    std::int32_t offset = 0;
    UChar32 scalar = 0;
    U8_NEXT(cluster.data(), offset, static_cast<std::int32_t>(cluster.size()), scalar);
    if (scalar < 0)
        return false;
    return (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// The name's runs of letter-or-number characters, as views into it.
std::vector<std::string_view> wordsOf(std::string_view name) {
    std::vector<std::string_view> words;
    const auto bounds = unicode::graphemeBoundaries(name);
    std::size_t wordStart = 0;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const std::string_view cluster = name.substr(bounds[i], bounds[i + 1] - bounds[i]);
        if (isLetterOrNumber(cluster))
            continue;
        if (bounds[i] > wordStart)
            words.push_back(name.substr(wordStart, bounds[i] - wordStart));
        wordStart = bounds[i + 1];
    }
    if (name.size() > wordStart)
        words.push_back(name.substr(wordStart));
    return words;
}

WorkflowStep madeStep(std::string id, WorkflowStepKind kind) {
    return WorkflowStep{.id = std::move(id), .kind = std::move(kind)};
}

} // namespace

std::string_view rawValue(StepTemplate item) noexcept {
    return textsOf(item).raw;
}

std::optional<StepTemplate> stepTemplateFromRawValue(std::string_view text) noexcept {
    for (const StepTemplate item : allStepTemplates)
        if (rawValue(item) == text)
            return item;
    return std::nullopt;
}

std::string_view title(StepTemplate item) noexcept {
    return textsOf(item).title;
}

std::string_view summary(StepTemplate item) noexcept {
    return textsOf(item).summary;
}

std::string_view searchText(StepTemplate item) noexcept {
    return textsOf(item).searchText;
}

std::string_view idBase(StepTemplate item) noexcept {
    return textsOf(item).idBase;
}

WorkflowStep Palette::makeStep(const PaletteItem& item, const WorkflowDocument& document,
                               const std::vector<std::string>& otherWorkflows) {
    if (const auto* chosen = std::get_if<StepTemplate>(&item))
        return madeStep(freshID(features::workflow::idBase(*chosen), document),
                        templateKind(*chosen, otherWorkflows));
    if (const auto* tool = std::get_if<ToolManifest>(&item))
        return madeStep(freshID(idBase(tool->identifier), document),
                        ToolStep{.tool = tool->identifier, .arguments = ArgumentForm::stub(*tool)});
    const auto& profile = std::get<AgentProfile>(item);
    return madeStep(freshID(MetadataSlug::camel(profile.name), document),
                    AgentStep{.agent = ProfileAgentReference{profile.name}});
}

std::string Palette::freshID(std::string_view base, const WorkflowDocument& document) {
    std::string kept;
    for (const char c : base)
        if (isASCIILetterOrDigit(c) || c == '-' || c == '_')
            kept.push_back(c);
    std::string candidate = kept;
    if (!WorkflowValidator::isValidIdentifier(kept)) {
        candidate = "step";
        std::ranges::copy_if(kept, std::back_inserter(candidate), isASCIILetterOrDigit);
    }

    std::set<std::string, std::less<>> taken;
    for (const auto& location : document.allSteps())
        taken.insert(location.step.id);
    if (!taken.contains(candidate))
        return candidate;
    for (std::size_t n = 2;; ++n) {
        std::string numbered = fmt::format("{}{}", candidate, n);
        if (!taken.contains(numbered))
            return numbered;
    }
}

WorkflowDocument Palette::blankDocument(const std::set<std::string>& existingIDs) {
    WorkflowDocument document;
    document.metadata.id = "new-workflow";
    document.metadata.name = "New workflow";
    for (std::size_t n = 2; existingIDs.contains(document.metadata.id); ++n) {
        document.metadata.id = fmt::format("new-workflow-{}", n);
        document.metadata.name = fmt::format("New workflow {}", n);
    }
    document.spec.triggers = {ManualTrigger{}};
    document.spec.steps = {
        madeStep("start", SetStep{.values = {{"started", JSONValue("${{ env.DATETIME }}")}}})};
    return document;
}

bool Palette::matches(std::string_view query, std::string_view text) {
    const std::string lowerQuery = unicode::lowercased(query);
    const std::string lowerText = unicode::lowercased(text);
    for (const auto piece : std::views::split(std::string_view(lowerQuery), ' ')) {
        const std::string_view word(piece.begin(), piece.end());
        if (!word.empty() && lowerText.find(word) == std::string::npos)
            return false;
    }
    return true;
}

std::string Palette::idBase(std::string_view toolIdentifier) {
    std::string_view last;
    for (const auto piece : std::views::split(toolIdentifier, '.'))
        if (!piece.empty())
            last = std::string_view(piece.begin(), piece.end());
    return std::string(last.empty() ? toolIdentifier : last);
}

std::string MetadataSlug::camel(std::string_view name) {
    const auto words = wordsOf(name);
    if (words.empty())
        return "agent";
    std::string result = unicode::lowercased(words.front());
    for (const auto word : words | std::views::drop(1)) {
        const auto bounds = unicode::graphemeBoundaries(word);
        const std::size_t firstEnd = bounds.size() > 1 ? bounds[1] : word.size();
        result += unicode::uppercased(word.substr(0, firstEnd));
        result += unicode::lowercased(word.substr(firstEnd));
    }
    return result;
}

} // namespace tarq::features::workflow
