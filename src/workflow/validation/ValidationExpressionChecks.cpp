// The checks of what a step's expressions and templates refer to, and the two
// questions behind them: which step results the step may read, and which bare
// names are bound where it stands.
#include "workflow/validation/Validation.h"

#include "workflow/expression/ExpressionParser.h"
#include "workflow/expression/ExpressionTemplate.h"
#include "workflow/validation/ValidationText.h"
#include "workflow/expression/WorkflowExpression.h"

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

// Sorts mentions into report order and drops repeats, as sets of names would.
void settle(std::vector<ExpressionMention>& mentions, std::size_t from) {
    const auto begin = mentions.begin() + static_cast<std::ptrdiff_t>(from);
    std::sort(begin, mentions.end());
    mentions.erase(std::unique(begin, mentions.end()), mentions.end());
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
        if (const auto* sources = handlerSources(step.id)) {
            for (const auto& source : *sources) {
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
    // Every id once is every site's id, repeats left to the set.
    for (const auto& site : m_sites) {
        const auto& id = site.step->id;
        if (!visible.contains(id) && isVisible(location, id))
            visible.emplace(id);
    }
    return visible;
}

std::set<std::string> Validation::localNames(const WorkflowStepLocation& location) const {
    return localNames(placeOf(location));
}

std::set<std::string> Validation::localNames(const Place& start) const {
    std::set<std::string> names;
    if (m_handlerIndex.contains(start.step.id))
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
        if (m_handlerIndex.contains(step.id))
            names.insert("error");
        at.emplace(*container);
    }
    return names;
}

const Validation::ParsedSource& Validation::parsedSource(std::string_view source) {
    const auto [index, isNew] = m_sourceIndex.tryAdd(source, m_parsedSources.size());
    if (!isNew)
        return m_parsedSources[*index];
    auto& result = m_parsedSources.emplace_back();
    const auto first = m_mentions.size();
    try {
        result.parameter = ExpressionParser::recognise(source, 0, m_mentions, m_decodedNames);
    } catch (const WorkflowExpressionError& failure) {
        result.error = failure;
    } catch (const std::exception&) {
        result.isUnreadable = true;
    }
    if (result.error || result.isUnreadable) {
        m_mentions.resize(first);
        return result;
    }
    settle(m_mentions, first);
    result.first = first;
    result.count = m_mentions.size() - first;
    return result;
}

std::optional<std::string> Validation::parameterOf(std::string_view source) const {
    if (const auto* found = m_sourceIndex.find(source)) {
        const auto& parameter = m_parsedSources[*found].parameter;
        return parameter ? std::optional<std::string>(*parameter) : std::nullopt;
    }
    try {
        return ExpressionParser::summarize(source, 0).parameter;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The first failure in text order wins, as when the whole field is parsed at
// once; a template that does not split fails before any of its parts.
void Validation::parse(std::string_view text, bool isExpressionField, ParsedText& out) {
    auto& sources = m_scratchSources;
    sources.clear();
    if (holdsTemplate(text)) {
        try {
            ExpressionTemplate::parts(text, sources);
        } catch (const WorkflowExpressionError& failure) {
            out.error = failure;
            return;
        } catch (const std::exception&) {
            out.isUnreadable = true;
            return;
        }
    } else if (isExpressionField) {
        sources.push_back({text, 0});
    }
    // Ranges of m_mentions until every part is read, since reading one may
    // grow it.
    std::size_t single = 0;
    const ParsedSource* only = nullptr;
    auto& merged = m_scratchMentions;
    merged.clear();
    for (const auto& [source, offset] : sources) {
        const auto& read = parsedSource(source);
        if (read.error) {
            out.error = WorkflowExpressionError(read.error->message, read.error->offset + offset);
            return;
        }
        if (read.isUnreadable) {
            out.isUnreadable = true;
            return;
        }
        if (++single == 1) {
            only = &read;
            continue;
        }
        if (only) {
            merged.insert(merged.end(), m_mentions.begin() + static_cast<std::ptrdiff_t>(only->first),
                          m_mentions.begin() + static_cast<std::ptrdiff_t>(only->first + only->count));
            only = nullptr;
        }
        merged.insert(merged.end(), m_mentions.begin() + static_cast<std::ptrdiff_t>(read.first),
                      m_mentions.begin() + static_cast<std::ptrdiff_t>(read.first + read.count));
    }
    if (only) {
        out.mentions = std::span<const ExpressionMention>(m_mentions).subspan(only->first, only->count);
        return;
    }
    settle(merged, 0);
    out.mentions = merged;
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

    step.forEachText([&](const std::string& text, WorkflowTextRole role,
                         const std::string& textPath) {
        const auto path = [&] { return location.path + "." + textPath; };
        const bool isExpression = role == WorkflowTextRole::expression;
        if (isExpression && validation::trimmedSpacesAndTabs(text).empty()) {
            error("expression-syntax", "empty expression", path());
            return;
        }
        if (!isExpression && !contains(text, "${{"))
            return;
        ParsedText read;
        parse(text, isExpression, read);
        if (read.error) {
            error("expression-syntax",
                  fmt::format("invalid expression: {} (at character {} of \"{}\")",
                              read.error->message, read.error->offset + 1,
                              unicode::truncatedToGraphemes(text, 60)),
                  path());
            return;
        }
        if (read.isUnreadable)
            return;
        // A loop's own condition runs before each iteration, where the
        // counter and the body's results of the last iteration are known.
        const bool isLoopCondition = textPath == "while";
        if (isLoopCondition) {
            loopConditionSeen = true;
            if (names)
                names->insert("loop");
        }

        // Sorted by kind, then name: each kind's names in order, kinds in
        // the order of the report.
        for (const auto& [kind, name] : read.mentions) {
            switch (kind) {
            case ExpressionMention::Kind::function:
                if (!isKnownFunction(name))
                    error("unknown-function", fmt::format("unknown function '{}'", name), path());
                break;
            case ExpressionMention::Kind::parameter:
                if (!isDeclaredParameter(name))
                    error("missing-parameter",
                          fmt::format("'params.{}' is used but the workflow declares no parameter '{}'",
                                      name, name),
                          path());
                break;
            case ExpressionMention::Kind::variable:
                if (!m_assignedVariables.contains(std::string(name)))
                    warn("unset-variable",
                         fmt::format("'vars.{}' is never declared in spec.variables nor assigned by a "
                                     "set/transform step; it will be null",
                                     name),
                         path());
                break;
            case ExpressionMention::Kind::environment: {
                const auto& allowed = WorkflowExpression::environmentAllowlist();
                if (!allowed.contains(std::string(name)))
                    error("env-not-allowed",
                          fmt::format("'env.{}' is not available; allowed names: {}", name,
                                      validation::joined({allowed.begin(), allowed.end()})),
                          path());
                break;
            }
            case ExpressionMention::Kind::freeName: {
                const auto& bound = boundNames();
                if (bound.contains(std::string(name)))
                    break;
                const auto more = bound.empty()
                                      ? std::string()
                                      : ", " + validation::joined({bound.begin(), bound.end()});
                error("unknown-name",
                      fmt::format("unknown name '{}' (available here: params, vars, steps, env{})",
                                  name, more),
                      path());
                break;
            }
            case ExpressionMention::Kind::step: {
                const auto& id = name;
                if (id == step.id && !isLoopCondition) {
                    error("step-not-upstream", fmt::format("step '{}' reads its own result", id),
                          path());
                    break;
                }
                const auto target = place(id);
                if (!target) {
                    error("unknown-step-reference",
                          fmt::format("expression refers to unknown step '{}'", id), path());
                    break;
                }
                if (isVisible(location, id) || (isLoopCondition && hasStep(loop->steps, id)))
                    break;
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
                break;
            }
            case ExpressionMention::Kind::secret: {
                const auto& declaredSecrets = m_doc.spec.permissions.secrets;
                if (std::find(declaredSecrets.begin(), declaredSecrets.end(), name) ==
                    declaredSecrets.end())
                    warn("permission-missing",
                         fmt::format(
                             "secret(\"{}\") is used but permissions.secrets does not list '{}'",
                             name, name),
                         path());
                break;
            }
            }
        }
    });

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
