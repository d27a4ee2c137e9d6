// The checks of what a step's expressions and templates refer to, and the two
// questions behind them: which step results the step may read, and which bare
// names are bound where it stands.
#include "workflow/Validation.h"

#include "workflow/ValidationText.h"
#include "workflow/WorkflowExpression.h"

#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>

namespace tarq::workflow {

using validation::contains;

namespace {

bool isKnownFunction(std::string_view name) {
    const auto& names = WorkflowExpression::functionNames;
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

bool Validation::isVisible(const WorkflowStepLocation& location, std::string_view id) const {
    return isVisible(placeOf(location), id);
}

bool Validation::isVisible(const Place& start, std::string_view id) const {
    // Walks out through the enclosing containers, each adding what it sees. The
    // walk is bounded, since repeated ids can make a container chain loop.
    std::optional<Place> at = start;
    for (std::size_t hops = 0; hops <= m_sites.size(); ++hops) {
        const auto& step = at->step;
        if (isUpstream(at->scopeID, step.id, id))
            return true;
        if (const auto sources = m_handlerSources.find(step.id);
            sources != m_handlerSources.end()) {
            for (const auto& source : sources->second) {
                if (source == id || isUpstream(at->scopeID, source, id))
                    return true;
            }
        }
        if (at->scopeKind == WorkflowScope::Kind::loop) {
            const auto* body = list(at->scopeID);
            if (body && id != step.id && body->indexOf(id))
                return true;
        } else if (at->scopeKind == WorkflowScope::Kind::onError) {
            if (const auto* root = list(""); root && root->indexOf(id))
                return true;
        }
        const auto container = at->containerID ? place(*at->containerID) : std::nullopt;
        if (!container)
            break;
        at.emplace(*container);
    }
    return false;
}

std::set<std::string> Validation::visibleSteps(const WorkflowStepLocation& location) const {
    std::set<std::string> visible;
    for (const auto& [id, index] : m_siteByID) {
        if (isVisible(location, id))
            visible.insert(id);
    }
    return visible;
}

std::set<std::string> Validation::localNames(const WorkflowStepLocation& location) const {
    return localNames(placeOf(location));
}

std::set<std::string> Validation::localNames(const Place& start) const {
    std::set<std::string> names;
    if (m_handlerSources.contains(start.step.id))
        names.insert("error");
    std::optional<Place> at = start;
    for (std::size_t hops = 0; hops <= m_sites.size(); ++hops) {
        if (at->scopeKind == WorkflowScope::Kind::onError)
            names.insert("error");
        const auto container = at->containerID ? place(*at->containerID) : std::nullopt;
        if (!container)
            break;
        const auto& step = container->step;
        if (std::holds_alternative<LoopStep>(step.kind))
            names.insert("loop");
        if (const auto* forEach = std::get_if<ForeachStep>(&step.kind)) {
            names.insert(forEach->itemName);
            names.insert("index");
        }
        if (m_handlerSources.contains(step.id))
            names.insert("error");
        at.emplace(*container);
    }
    return names;
}

Validation::ParsedText Validation::parsed(const std::string& text, bool isExpressionField) {
    ParsedText result;
    try {
        for (const auto& tree : WorkflowExpression::parsed(text, isExpressionField))
            result.references.collect(tree);
    } catch (const WorkflowExpressionError& failure) {
        result.error = failure;
    } catch (const std::exception&) {
        result.isUnreadable = true;
    }
    return result;
}

void Validation::checkTexts(const Place& location) {
    const auto& step = location.step;
    // Bare names are rare; the names bound here are worked out on first need.
    std::optional<std::set<std::string>> names;
    bool loopConditionSeen = false;
    const auto boundNames = [&]() -> const std::set<std::string>& {
        if (!names) {
            names = localNames(location);
            if (loopConditionSeen)
                names->insert("loop");
        }
        return *names;
    };
    const auto* loop = std::get_if<LoopStep>(&step.kind);
    const auto error = [&](std::string code, std::string message, const std::string& path) {
        report(Severity::error, std::move(code), std::move(message), step.id, path);
    };
    const auto warn = [&](std::string code, std::string message, const std::string& path) {
        report(Severity::warning, std::move(code), std::move(message), step.id, path);
    };

    for (const auto& [text, role, textPath] : step.texts()) {
        const auto path = [&] { return location.path + "." + textPath; };
        const bool isExpression = role == WorkflowTextRole::expression;
        if (isExpression && validation::trimmedSpacesAndTabs(text).empty()) {
            error("expression-syntax", "empty expression", path());
            continue;
        }
        if (!isExpression && !contains(text, "${{"))
            continue;
        const auto read = parsed(text, isExpression);
        if (read.error) {
            error("expression-syntax",
                  fmt::format("invalid expression: {} (at character {} of \"{}\")",
                              read.error->message, read.error->offset + 1,
                              unicode::truncatedToGraphemes(text, 60)),
                  path());
            continue;
        }
        if (read.isUnreadable)
            continue;
        const auto& references = read.references;
        // A loop's own condition runs before each iteration, where the
        // counter and the body's results of the last iteration are known.
        const bool isLoopCondition = textPath == "while";
        if (isLoopCondition) {
            loopConditionSeen = true;
            if (names)
                names->insert("loop");
        }

        for (const auto& name : references.functions) {
            if (!isKnownFunction(name))
                error("unknown-function", fmt::format("unknown function '{}'", name), path());
        }
        for (const auto& name : references.parameters) {
            if (!isDeclaredParameter(name))
                error("missing-parameter",
                      fmt::format("'params.{}' is used but the workflow declares no parameter '{}'",
                                  name, name),
                      path());
        }
        for (const auto& name : references.variables) {
            if (!m_assignedVariables.contains(name))
                warn("unset-variable",
                     fmt::format("'vars.{}' is never declared in spec.variables nor assigned by a "
                                 "set/transform step; it will be null",
                                 name),
                     path());
        }
        for (const auto& name : references.environment) {
            const auto& allowed = WorkflowExpression::environmentAllowlist();
            if (!allowed.contains(name))
                error("env-not-allowed",
                      fmt::format("'env.{}' is not available; allowed names: {}", name,
                                  validation::joined({allowed.begin(), allowed.end()})),
                      path());
        }
        for (const auto& name : references.freeNames) {
            const auto& bound = boundNames();
            if (bound.contains(name))
                continue;
            const auto more = bound.empty()
                                  ? std::string()
                                  : ", " + validation::joined({bound.begin(), bound.end()});
            error("unknown-name",
                  fmt::format("unknown name '{}' (available here: params, vars, steps, env{})",
                              name, more),
                  path());
        }
        for (const auto& id : references.steps) {
            if (id == step.id && !isLoopCondition) {
                error("step-not-upstream", fmt::format("step '{}' reads its own result", id),
                      path());
                continue;
            }
            const auto target = place(id);
            if (!target) {
                error("unknown-step-reference",
                      fmt::format("expression refers to unknown step '{}'", id), path());
                continue;
            }
            if (isVisible(location, id) || (isLoopCondition && hasStep(loop->steps, id)))
                continue;
            const auto& ancestors = location.ancestors;
            const bool elsewhere =
                target->scopeID != location.scopeID &&
                (!target->containerID || std::find(ancestors.begin(), ancestors.end(),
                                                   *target->containerID) == ancestors.end());
            error("step-not-upstream",
                  fmt::format("'steps.{}' is not upstream of '{}': {}", id, step.id,
                              elsewhere ? "it lives in another scope; read the container's "
                                          "output instead"
                                        : "add it to 'needs' (directly or through another step)"),
                  path());
        }
        const auto& declaredSecrets = m_doc.spec.permissions.secrets;
        for (const auto& name : references.secrets) {
            if (std::find(declaredSecrets.begin(), declaredSecrets.end(), name) ==
                declaredSecrets.end())
                warn(
                    "permission-missing",
                    fmt::format("secret(\"{}\") is used but permissions.secrets does not list '{}'",
                                name, name),
                    path());
        }
    }

    const auto* verify = std::get_if<VerifyStep>(&step.kind);
    for (std::size_t i = 0; verify && i < verify->assertions.size(); ++i) {
        const auto* succeeded = std::get_if<StepSucceededAssertion>(&verify->assertions[i]);
        if (!succeeded)
            continue;
        const auto path = fmt::format("{}.verify[{}].stepSucceeded", location.path, i);
        const auto& id = succeeded->stepID;
        if (!m_siteByID.contains(id))
            error("unknown-step-reference",
                  fmt::format("stepSucceeded names unknown step '{}'", id), path);
        else if (!isVisible(location, id))
            error("step-not-upstream",
                  fmt::format("stepSucceeded: '{}' is not upstream of '{}'; add it to 'needs'", id,
                              step.id),
                  path);
    }
}

} // namespace tarq::workflow
