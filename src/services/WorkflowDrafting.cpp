// Drafting a workflow from a description with one model.
#include "services/WorkflowService.h"

#include "workflow/document/BuiltInWorkflows.h"

#include "core/Log.h"
#include "core/Redactor.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace tarq::services {
namespace {

using workflow::WorkflowDiagnostic;

Logger logger() {
    return Logger("services");
}

constexpr std::size_t kSummaryCharacters = 140;
constexpr std::size_t kTitleCharacters = 60;
constexpr std::size_t kRepairErrors = 20;
constexpr std::int64_t kMaxOutputTokens = 4000;

// The member names of a schema's "properties" object, ascending.
std::vector<std::string> propertyNames(const JSONSchema& schema) {
    std::vector<std::string> names;
    const auto* properties = schema.raw().find("properties");
    const auto* object = properties ? properties->asObject() : nullptr;
    if (!object)
        return names;
    for (const auto& [name, value] : *object)
        names.push_back(name);
    return names; // the object's keys are sorted
}

std::vector<std::string> requiredNames(const JSONSchema& schema) {
    std::vector<std::string> names;
    const auto* required = schema.raw().find("required");
    const auto* entries = required ? required->asArray() : nullptr;
    if (!entries)
        return names;
    for (const auto& entry : *entries) {
        if (entry.isString())
            names.push_back(*entry.stringValue());
    }
    return names;
}

std::string exampleYAML() {
    if (const auto example = workflow::BuiltInWorkflows::workflow("system-health-report"))
        return example->yaml;
    const auto all = workflow::BuiltInWorkflows::all();
    return all.empty() ? std::string() : all.front().yaml;
}

bool hasError(const std::vector<WorkflowDiagnostic>& diagnostics) {
    return std::ranges::any_of(diagnostics, [](const WorkflowDiagnostic& diagnostic) {
        return diagnostic.severity == WorkflowDiagnostic::Severity::error;
    });
}

std::string repairMessage(const std::vector<WorkflowDiagnostic>& diagnostics) {
    std::vector<std::string> lines;
    for (const auto& diagnostic : diagnostics) {
        if (diagnostic.severity != WorkflowDiagnostic::Severity::error)
            continue;
        lines.push_back(fmt::format("line {}: {}", diagnostic.line, diagnostic.message));
        if (lines.size() == kRepairErrors)
            break;
    }
    return fmt::format("The validator reported these errors. Return the corrected YAML only.\n{}",
                       fmt::join(lines, "\n"));
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

} // namespace

const std::string& WorkflowService::draftingInstructions() {
    static const std::string text =
        "You write automations for TARQ OS Automation as one YAML document. Output only the YAML, "
        "no prose and no code fence.\n"
        "Shape:\n"
        "apiVersion: tarqsys/v1\n"
        "kind: Automation\n"
        "metadata: { id: kebab-case-id, name: Title, description: One sentence }\n"
        "spec:\n"
        "  triggers: [ { type: manual } ]          # also schedule {cron, timezone}, interval "
        "{seconds}, fileChange {path, glob}, login\n"
        "  parameters: [ { name, type: string|number|boolean|array|path, default, description } "
        "]\n"
        "  permissions:                            # the least that the steps need; folders as "
        "${{ params.x }}\n"
        "    filesystem: { read: [], write: [] }\n"
        "    processes: []                         # executables for shell.run\n"
        "    scripts: []                           # bash, python, applescript …\n"
        "    network: []                           # hosts\n"
        "  steps:\n"
        "    - id: camelCaseId\n"
        "      tool: family.action                 # exactly one of tool / agent / verify / "
        "approval / foreach / condition / set / transform / delay / notify / output\n"
        "      with: { arg: value }\n"
        "      needs: [earlierStepId]\n"
        "Rules: use only the tools listed below with exactly their argument names; expressions "
        "are ${{ … }} with params.x, vars.x, steps.<id>.output.<field>; a step may only read "
        "outputs of steps listed in its needs (directly or transitively); never delete files, use "
        "filesystem.trash; put an approval step before anything consequential; end with a verify "
        "step asserting the files that must exist (fileExists / fileNonEmpty / fileContains with "
        "path).\n"
        "\n"
        "Tools (* = required argument):\n";
    return text;
}

std::string WorkflowService::toolCatalogue(const std::vector<ToolManifest>& manifests) {
    std::vector<std::string> lines;
    for (const auto& manifest : manifests) {
        // The skill-management tools are for agents, not for workflows.
        if (manifest.identifier.starts_with("skills."))
            continue;
        const auto required = requiredNames(manifest.inputSchema);
        std::vector<std::string> inputs;
        for (const auto& name : propertyNames(manifest.inputSchema))
            inputs.push_back(std::ranges::find(required, name) != required.end() ? name + "*"
                                                                                 : name);
        lines.push_back(fmt::format("- {}({}) → {{{}}} — {}", manifest.identifier,
                                    fmt::join(inputs, ", "),
                                    fmt::join(propertyNames(manifest.outputSchema), ", "),
                                    unicode::truncatedToGraphemes(manifest.summary,
                                                                  kSummaryCharacters)));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string WorkflowService::stripFence(const std::string& text) {
    std::string cleaned = trimmed(text);
    if (cleaned.starts_with("```")) {
        const auto firstBreak = cleaned.find('\n');
        cleaned = firstBreak == std::string::npos ? std::string() : cleaned.substr(firstBreak + 1);
        if (const auto fence = cleaned.rfind("```"); fence != std::string::npos)
            cleaned.resize(fence);
    }
    return trimmed(cleaned) + "\n";
}

DraftResult WorkflowService::generate(const std::string& objective,
                                      const std::optional<ModelRef>& requested) {
    const AppSettings settings = m_deps.runs.settings();
    const std::optional<ModelRef> chosen = requested         ? requested
                                           : settings.plannerModel ? settings.plannerModel
                                                                   : settings.defaultModel;
    if (!chosen)
        throw RunError::noModel();
    const ModelRef model = *chosen;
    if (!(settings.dailySpendLimitUSD > m_deps.runs.committedToday()))
        throw RunError::dailyLimit(settings.dailySpendLimitUSD);
    const auto provider = m_deps.providers.provider(model.provider);

    const std::string instructions = draftingInstructions() +
                                     toolCatalogue(*m_deps.executor.manifestSnapshot()) +
                                     "\n\nA complete valid example:\n" + exampleYAML();
    LLMRequest request;
    request.model = model.model;
    request.system = instructions;
    request.messages = {LLMMessage::user("Write an automation for this objective:\n" + objective)};
    request.maxOutputTokens = kMaxOutputTokens;
    request.cacheSystemAndTools = true;

    DraftResult result;
    bool hasErrors = false;
    // Every call is booked, also when a later one fails: its tokens were spent.
    const auto ask = [&]() -> std::string {
        try {
            auto response = provider->complete(request, nullptr, {});
            result.usage += response.usage;
            return response.text();
        } catch (...) {
            if (result.usage != TokenUsage{})
                bookDraft(objective, model, result.usage, RunStatus::failed);
            throw;
        }
    };
    for (int round = 0;; ++round) {
        const std::string answer = ask();
        result.source = stripFence(answer);
        result.diagnostics = diagnose(result.source, workflow::WorkflowFormat::yaml).diagnostics;
        hasErrors = hasError(result.diagnostics);
        if (!hasErrors || round == 1)
            break;
        request.messages.push_back(LLMMessage::assistant(answer));
        request.messages.push_back(LLMMessage::user(repairMessage(result.diagnostics)));
    }
    bookDraft(objective, model, result.usage,
              hasErrors ? RunStatus::partiallySucceeded : RunStatus::succeeded);
    return result;
}

void WorkflowService::bookDraft(const std::string& objective, const ModelRef& model,
                                const TokenUsage& usage, RunStatus status) {
    const auto info = m_deps.providers.modelInfo(model);
    const auto cost = usage.costUSD(info);
    const Date now = Date::now();
    RunRecord record;
    record.id = randomUUIDString();
    record.kind = "agent";
    // Redacted before it is cut: a secret cut in two is no longer recognised.
    record.title = "Draft workflow: " + unicode::truncatedToGraphemes(
                                            Redactor::shared().redact(objective), kTitleCharacters);
    record.trigger = "manual";
    record.mode = ExecutionMode::review;
    record.status = status;
    record.model = model;
    record.queuedAt = now;
    record.startedAt = now;
    record.endedAt = Date::now();
    record.usage.turns = 1;
    record.usage.toolCalls = 0;
    record.usage.tokens = usage;
    record.usage.costUSD = cost.value_or(0);
    record.usage.costIsComplete = cost.has_value();
    try {
        m_deps.store.saveRun(record);
    } catch (const std::exception& error) {
        logger().error("the drafting run was not stored: {}", error.what());
    }
}

} // namespace tarq::services
