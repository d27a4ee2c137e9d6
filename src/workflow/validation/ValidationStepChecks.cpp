// The checks of one step: its time limit, retry policy and error handler,
// then the fields of its kind; its expressions are checked last (texts).
#include "workflow/validation/Validation.h"

#include "workflow/validation/ValidationText.h"

#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <type_traits>

namespace tarq::workflow {

using validation::trimmedSpacesAndTabs;

namespace {

constexpr std::array<std::string_view, 10> kReservedItemNames = {
    "params", "vars", "steps", "env", "index", "loop", "error", "true", "false", "null"};

constexpr std::array<std::string_view, 4> kConstantLoopConditions = {"true", "${{ true }}",
                                                                     "${{true}}", "1"};

constexpr std::int64_t kEffectivelyUnbounded = 10'000;

bool isBlank(std::string_view text) {
    return unicode::trimmedWhitespaceAndNewlines(text).empty();
}

// "provider/model": a "/" with text on both sides.
bool isProviderModel(std::string_view model) {
    return model.find('/') != std::string_view::npos && !model.starts_with('/') &&
           !model.ends_with('/');
}

} // namespace

void Validation::checkStep(const WorkflowStepLocation& location) {
    checkStep(placeOf(location));
}

void Validation::checkStep(const Place& location) {
    const auto& step = location.step;
    if (step.timeoutSeconds && !(*step.timeoutSeconds > 0))
        report(Severity::error, "invalid-value", "timeoutSeconds must be positive", step.id,
               location.path + ".timeoutSeconds");
    checkRetry(location);
    checkHandler(location);
    checkKind(location);
    checkTexts(location);
}

void Validation::checkRetry(const Place& location) {
    const auto& step = location.step;
    if (!step.retry)
        return;
    const auto& retry = *step.retry;
    if (retry.maxAttempts <= 0)
        report(Severity::error, "invalid-value", "retry.maxAttempts must be at least 1", step.id,
               location.path + ".retry.maxAttempts");
    if (retry.backoffSeconds < 0 || retry.backoffMultiplier < 1)
        report(Severity::error, "invalid-value",
               "retry.backoffSeconds must be ≥ 0 and retry.backoffMultiplier ≥ 1", step.id,
               location.path + ".retry");
    if (retry.maxAttempts <= 1 || retry.force)
        return;

    const auto isNotIdempotentTool = [&](std::string_view identifier) {
        const auto tool = m_tools->find(identifier);
        return tool != m_tools->end() && !tool->second->idempotent;
    };
    std::optional<std::string> reason;
    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, ToolStep>) {
                if (isNotIdempotentTool(kind.tool))
                    reason = fmt::format("tool '{}' is not idempotent", kind.tool);
            } else if constexpr (std::is_same_v<K, AgentStep>) {
                reason = "agent steps are not idempotent";
            } else if constexpr (std::is_same_v<K, ForeachStep> ||
                                 std::is_same_v<K, ParallelStep> || std::is_same_v<K, LoopStep> ||
                                 std::is_same_v<K, SubworkflowStep>) {
                reason = "container steps are not retried as a whole";
            } else if constexpr (std::is_same_v<K, NotifyStep>) {
                if (isNotIdempotentTool("notifications.post"))
                    reason = "notifications are not idempotent";
            }
        },
        static_cast<const WorkflowStepKind::variant&>(step.kind));
    if (reason)
        report(Severity::warning, "retry-not-idempotent",
               fmt::format("retry will not happen: {}; set retry.force: true to accept repeated "
                           "side effects",
                           *reason),
               step.id, location.path + ".retry");
}

void Validation::checkHandler(const Place& location) {
    const auto& step = location.step;
    if (!step.onError)
        return;
    const auto& handlerID = *step.onError;
    const auto path = location.path + ".onError";
    if (handlerID == step.id) {
        report(Severity::error, "invalid-handler", "a step cannot be its own onError handler",
               step.id, path);
        return;
    }
    const auto* listIndex = m_listByID.find(location.scopeID);
    auto* siblings = listIndex ? &m_lists[*listIndex] : nullptr;
    const auto handlerIndex = siblings ? siblings->indexOf(handlerID) : std::nullopt;
    if (!handlerIndex) {
        report(Severity::error, "invalid-handler",
               fmt::format("onError names '{}', which is not a step of the same list", handlerID),
               step.id, path);
        return;
    }
    const auto& handler = (*siblings->steps)[*handlerIndex];
    if (!handler.needs.empty())
        report(Severity::error, "invalid-handler",
               fmt::format("handler step '{}' must not declare 'needs': it only runs when a step "
                           "routes an error to it",
                           handlerID),
               step.id, path);
    if (!siblings->gated) {
        auto& gated = siblings->gated.emplace();
        for (const auto& other : *siblings->steps) {
            for (auto& id : other.gatedStepIDs())
                gated.insert(std::move(id));
        }
    }
    if (siblings->gated->contains(handlerID))
        report(
            Severity::error, "invalid-handler",
            fmt::format("handler step '{}' is also listed in a condition/switch branch", handlerID),
            step.id, path);
    if (handler.onError)
        report(Severity::warning, "invalid-handler",
               fmt::format("handler step '{}' has its own onError; handlers are not chained",
                           handlerID),
               step.id, path);
}

void Validation::checkAgent(const AgentStep& agent, const Place& location) {
    const auto& id = location.step.id;
    const auto& path = location.path;
    if (const auto* inline_ = std::get_if<InlineAgent>(&agent.agent)) {
        if (isBlank(inline_->instructions))
            report(Severity::error, "missing-field", "inline agent instructions are empty", id,
                   path + ".agent.instructions");
        if (inline_->model && !isProviderModel(*inline_->model))
            report(Severity::error, "invalid-model",
                   fmt::format("model '{}' must be written provider/model, for example "
                               "anthropic/claude-sonnet-4-5",
                               *inline_->model),
                   id, path + ".agent.model");
        for (std::size_t i = 0; i < inline_->tools.size() && !m_tools->empty(); ++i) {
            const auto& pattern = inline_->tools[i];
            const auto family = std::string_view(pattern).substr(0, pattern.size() - 1);
            const bool matches =
                pattern == "*" || m_tools->contains(pattern) ||
                (pattern.ends_with(".*") &&
                 std::any_of(m_tools->begin(), m_tools->end(),
                             [&](const auto& tool) { return tool.first.starts_with(family); }));
            if (!matches)
                report(Severity::warning, "unknown-tool",
                       fmt::format("agent tool pattern '{}' matches no known tool", pattern), id,
                       fmt::format("{}.agent.tools[{}]", path, i));
        }
    } else {
        const auto& profile = std::get<ProfileAgentReference>(agent.agent).name;
        if (!m_agents->contains(profile))
            report(Severity::error, "unknown-agent",
                   fmt::format("unknown agent profile '{}'", profile), id, path + ".agent");
    }
    if (isBlank(agent.objective))
        report(Severity::warning, "missing-objective", "agent step has no objective", id, path);
    for (std::size_t i = 0; i < agent.expect.size(); ++i) {
        const auto& assertion = agent.expect[i];
        if (std::holds_alternative<EqualsAssertion>(assertion) ||
            std::holds_alternative<TruthyAssertion>(assertion) ||
            std::holds_alternative<StepSucceededAssertion>(assertion))
            report(Severity::error, "invalid-assertion",
                   "agent 'expect' only supports fileExists, fileNonEmpty, fileContains and "
                   "dirNonEmpty",
                   id, fmt::format("{}.expect[{}]", path, i));
    }
}

void Validation::checkKind(const Place& location) {
    const auto& id = location.step.id;
    const auto& path = location.path;
    const auto warn = [&](std::string code, std::string message, std::string suffix) {
        report(Severity::warning, std::move(code), std::move(message), id, path + suffix);
    };
    const auto error = [&](std::string code, std::string message, std::string suffix) {
        report(Severity::error, std::move(code), std::move(message), id, path + suffix);
    };
    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, ToolStep>) {
                checkTool(kind, location);
            } else if constexpr (std::is_same_v<K, AgentStep>) {
                checkAgent(kind, location);
            } else if constexpr (std::is_same_v<K, ConditionStep>) {
                if (kind.then.empty() && kind.otherwise.empty())
                    warn("empty-branches",
                         "condition gates no step (both 'then' and 'else' are empty)", "");
                std::set<std::string> both;
                for (const auto& gated : kind.then) {
                    if (std::find(kind.otherwise.begin(), kind.otherwise.end(), gated) !=
                        kind.otherwise.end())
                        both.insert(gated);
                }
                if (!both.empty())
                    warn("ambiguous-branch",
                         fmt::format("{} {} {} in both 'then' and 'else' and will always run",
                                     both.size() == 1 ? "step" : "steps",
                                     validation::joined({both.begin(), both.end()}),
                                     both.size() == 1 ? "is" : "are"),
                         "");
            } else if constexpr (std::is_same_v<K, SwitchStep>) {
                if (kind.cases.empty()) {
                    warn("empty-branches", "switch has no cases", ".cases");
                    return;
                }
                for (std::size_t i = 1; i < kind.cases.size(); ++i) {
                    const auto& value = kind.cases[i].value;
                    const bool repeated = std::any_of(
                        kind.cases.begin(), kind.cases.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const SwitchCase& earlier) { return earlier.value == value; });
                    if (repeated)
                        warn(
                            "duplicate-case",
                            fmt::format("case value {} appears twice; only the first one can match",
                                        value.serialized()),
                            fmt::format(".cases[{}]", i));
                }
            } else if constexpr (std::is_same_v<K, ForeachStep>) {
                if (kind.concurrency < 1)
                    error("invalid-value", "foreach concurrency must be at least 1",
                          ".concurrency");
                if (!validation::isVariableName(kind.itemName) ||
                    std::find(kReservedItemNames.begin(), kReservedItemNames.end(),
                              kind.itemName) != kReservedItemNames.end())
                    error("invalid-value",
                          fmt::format("'as: {}' is not a usable variable name", kind.itemName),
                          ".as");
                if (kind.collect && !hasStep(kind.steps, *kind.collect))
                    error("unknown-step-reference",
                          fmt::format(
                              "'collect' names '{}', which is not a step of this foreach body",
                              *kind.collect),
                          ".collect");
                if (kind.steps.empty())
                    warn("empty-body", "foreach has no body steps", ".steps");
            } else if constexpr (std::is_same_v<K, ParallelStep>) {
                for (std::size_t i = 0; i < kind.branches.size(); ++i) {
                    const auto& branch = kind.branches[i];
                    const bool repeated = std::any_of(
                        kind.branches.begin(),
                        kind.branches.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const ParallelBranch& earlier) { return earlier.name == branch.name; });
                    if (repeated)
                        error("duplicate-branch",
                              fmt::format("parallel branch name '{}' is used twice", branch.name),
                              fmt::format(".parallel[{}].name", i));
                    if (branch.steps.empty())
                        warn("empty-body",
                             fmt::format("parallel branch '{}' has no steps", branch.name),
                             fmt::format(".parallel[{}].steps", i));
                }
                if (kind.branches.empty())
                    warn("empty-body", "parallel has no branches", ".parallel");
            } else if constexpr (std::is_same_v<K, LoopStep>) {
                if (kind.maxIterations < 1)
                    error("unbounded-loop",
                          fmt::format(
                              "'while' needs maxIterations ≥ 1 (got {}); loops are always bounded",
                              kind.maxIterations),
                          ".maxIterations");
                else if (kind.maxIterations > kEffectivelyUnbounded)
                    warn("unbounded-loop",
                         fmt::format("maxIterations of {} is effectively unbounded",
                                     kind.maxIterations),
                         ".maxIterations");
                if (kind.steps.empty())
                    warn("empty-body", "loop has no body steps", ".steps");
                const auto condition = trimmedSpacesAndTabs(kind.condition);
                if (std::find(kConstantLoopConditions.begin(), kConstantLoopConditions.end(),
                              condition) != kConstantLoopConditions.end())
                    warn("unbounded-loop",
                         "the loop condition is constant; the loop will always run maxIterations "
                         "times and then fail",
                         ".while");
            } else if constexpr (std::is_same_v<K, DelayStep>) {
                const auto seconds = kind.seconds.doubleValue();
                if ((kind.seconds.isInt() || kind.seconds.isNumber()) && seconds && *seconds < 0)
                    error("invalid-value", "delay cannot be negative", ".delay");
            } else if constexpr (std::is_same_v<K, SetStep>) {
                for (const auto& [name, value] : kind.values) {
                    if (!validation::isVariableName(name))
                        error("invalid-id",
                              fmt::format("variable name '{}' must match [A-Za-z_][A-Za-z0-9_]*",
                                          name),
                              ".set." + name);
                }
                if (kind.values.empty())
                    warn("empty-body", "set assigns nothing", ".set");
            } else if constexpr (std::is_same_v<K, TransformStep>) {
                if (kind.into && !validation::isVariableName(*kind.into))
                    error("invalid-id",
                          fmt::format("variable name '{}' must match [A-Za-z_][A-Za-z0-9_]*",
                                      *kind.into),
                          ".into");
            } else if constexpr (std::is_same_v<K, VerifyStep>) {
                if (kind.assertions.empty())
                    warn("empty-verify", "verify has no assertion and proves nothing", ".verify");
            } else if constexpr (std::is_same_v<K, SubworkflowStep>) {
                if (kind.workflow == m_doc.metadata.id || kind.workflow == m_doc.metadata.name)
                    error("recursive-subworkflow",
                          "the workflow calls itself; direct recursion is not allowed",
                          ".subworkflow");
                else if (!m_workflows->contains(kind.workflow))
                    error("unknown-workflow", fmt::format("unknown workflow '{}'", kind.workflow),
                          ".subworkflow");
            } else if constexpr (std::is_same_v<K, NotifyStep>) {
                if (!m_doc.spec.permissions.notifications)
                    warn("permission-missing",
                         "the step posts a notification but permissions.notifications is not "
                         "declared",
                         ".notify");
            }
        },
        static_cast<const WorkflowStepKind::variant&>(location.step.kind));
}

} // namespace tarq::workflow
