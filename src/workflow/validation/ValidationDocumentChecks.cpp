// The checks of everything around the steps: the header, the triggers, the
// parameters, how the permission entries are written, and the budget.
#include "workflow/validation/Validation.h"

#include "workflow/expression/ExpressionDates.h"
#include "workflow/validation/ValidationText.h"
#include "workflow/expression/WorkflowExpression.h"
#include "workflow/validation/WorkflowValidator.h"

#include "core/TimeZone.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <type_traits>

namespace tarq::workflow {

using validation::contains;
using validation::trimmedSpacesAndTabs;

namespace {

constexpr std::string_view kExpressionMarker = "${{";

// Seconds without their fraction; a value beyond 64-bit integers, or not a
// number, as the number itself.
std::string wholeSeconds(double seconds) {
    constexpr double kLimit = 9.2e18;
    if (std::isfinite(seconds) && std::fabs(seconds) < kLimit)
        return fmt::format("{}", static_cast<std::int64_t>(seconds));
    return fmt::format("{}", seconds);
}

// A network or browser entry written as a bare host or "*.domain".
bool hasHostForm(std::string_view entry) {
    return !entry.empty() && entry.find_first_of("/ :") == std::string_view::npos;
}

} // namespace

// ---- header and triggers ----

void Validation::checkDocument() {
    if (m_doc.apiVersion != WorkflowDocument::currentAPIVersion)
        report(Severity::error, "unsupported-version",
               fmt::format("unsupported apiVersion '{}'; expected 'tarqsys/v1'", m_doc.apiVersion),
               std::nullopt, "apiVersion");
    if (m_doc.kind != WorkflowDocument::automationKind)
        report(Severity::error, "unsupported-kind",
               fmt::format("unsupported kind '{}'; expected 'Automation'", m_doc.kind),
               std::nullopt, "kind");
    if (!validation::isStepIdentifier(m_doc.metadata.id))
        report(
            Severity::error, "invalid-id",
            fmt::format("metadata.id '{}' must match [A-Za-z_][A-Za-z0-9_-]*", m_doc.metadata.id),
            std::nullopt, "metadata.id");
    if (trimmedSpacesAndTabs(m_doc.metadata.name).empty())
        report(Severity::error, "missing-field", "metadata.name is empty", std::nullopt,
               "metadata.name");
    if (m_doc.spec.steps.empty())
        report(Severity::warning, "empty-workflow", "the workflow has no steps", std::nullopt,
               "spec.steps");
}

void Validation::checkTriggers() {
    const auto& triggers = m_doc.spec.triggers;
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        const auto base = fmt::format("spec.triggers[{}]", i);
        const auto invalid = [&](std::string message, std::string_view suffix) {
            report(Severity::error, "invalid-trigger", std::move(message), std::nullopt,
                   base + std::string(suffix));
        };
        std::visit(
            [&](const auto& trigger) {
                using T = std::decay_t<decltype(trigger)>;
                if constexpr (std::is_same_v<T, ScheduleTrigger>) {
                    if (const auto problem = WorkflowValidator::cronProblem(trigger.cron))
                        report(
                            Severity::error, "invalid-cron",
                            fmt::format("invalid cron expression '{}': {}", trigger.cron, *problem),
                            std::nullopt, base + ".cron");
                    if (trigger.timezone &&
                        (trigger.timezone->empty() || !TimeZone::named(*trigger.timezone)))
                        report(Severity::error, "invalid-timezone",
                               fmt::format("unknown time zone '{}'; use an IANA identifier such as "
                                           "America/Toronto",
                                           *trigger.timezone),
                               std::nullopt, base + ".timezone");
                } else if constexpr (std::is_same_v<T, OnceTrigger>) {
                    if (!dates::parse(trigger.at, dates::hostTimeZone()))
                        invalid(fmt::format("'once' needs an ISO 8601 date-time in 'at' (got '{}')",
                                            trigger.at),
                                ".at");
                } else if constexpr (std::is_same_v<T, IntervalTrigger>) {
                    if (!(trigger.seconds > 0))
                        invalid("'interval' needs a positive number of seconds", ".seconds");
                    else if (trigger.seconds < 10)
                        report(Severity::warning, "invalid-trigger",
                               "an interval under 10 seconds will run the workflow almost "
                               "continuously",
                               std::nullopt, base + ".seconds");
                } else if constexpr (std::is_same_v<T, FileChangeTrigger>) {
                    if (const auto problem = pathProblem(trigger.path))
                        invalid(fmt::format("fileChange path '{}' {}", trigger.path, *problem),
                                ".path");
                    if (trigger.debounceSeconds && *trigger.debounceSeconds < 0)
                        invalid("debounceSeconds cannot be negative", ".debounceSeconds");
                } else if constexpr (std::is_same_v<T, AppLaunchTrigger>) {
                    const auto& id = trigger.bundleID;
                    if (id.empty() || contains(id, " ") || !contains(id, "."))
                        invalid("'appLaunch' needs a desktop-file id such as org.gnome.Nautilus",
                                ".bundleID");
                }
            },
            static_cast<const WorkflowTrigger::variant&>(triggers[i]));
    }
}

std::optional<std::string> Validation::pathProblem(std::string_view path) const {
    std::string judged(path);
    if (contains(path, kExpressionMarker)) {
        auto resolved = m_doc.resolvePermissionEntry(path, {});
        if (!resolved)
            return std::nullopt; // known only at run time
        judged = std::move(*resolved);
    }
    const auto written = trimmedSpacesAndTabs(judged);
    if (written.empty())
        return "is empty";
    if (written == "~" || written.starts_with("~/") || written.starts_with("/"))
        return std::nullopt;
    if (written.starts_with("~"))
        return "uses '~user', which is not supported; write the absolute path";
    return "is relative; use an absolute path or one starting with '~/'";
}

// ---- parameters, permission entries, budget ----

bool Validation::isDeclaredParameter(std::string_view name) const {
    return m_parameterNames.contains(std::string(name));
}

void Validation::checkParameters() {
    std::set<std::string, std::less<>> seen;
    const auto& parameters = m_doc.spec.parameters;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const auto& parameter = parameters[i];
        const auto base = fmt::format("spec.parameters[{}]", i);
        if (!validation::isVariableName(parameter.name))
            report(Severity::error, "invalid-id",
                   fmt::format("parameter name '{}' must match [A-Za-z_][A-Za-z0-9_]*",
                               parameter.name),
                   std::nullopt, base + ".name");
        if (!seen.insert(parameter.name).second)
            report(Severity::error, "duplicate-parameter",
                   fmt::format("parameter '{}' is declared twice", parameter.name), std::nullopt,
                   base + ".name");
        if (!parameter.defaultValue)
            continue;
        if (!parameter.defaultValue->isNull() &&
            !matchesParameterType(*parameter.defaultValue, parameter.type))
            report(Severity::error, "parameter-default-type",
                   fmt::format("the default of parameter '{}' is not of type {}", parameter.name,
                               rawValue(parameter.type)),
                   std::nullopt, base + ".default");
        if (parameter.required)
            report(Severity::info, "parameter-required-default",
                   fmt::format("parameter '{}' is required and has a default; the default is only "
                               "used by previews",
                               parameter.name),
                   std::nullopt, base);
    }
}

void Validation::checkPermissionExpression(std::string_view entry, const std::string& path) {
    if (!contains(entry, kExpressionMarker))
        return;
    if (const auto errors = WorkflowExpression::syntaxErrors(entry, false); !errors.empty()) {
        report(Severity::error, "expression-syntax",
               "invalid expression in permission entry: " + errors.front().message, std::nullopt,
               path);
        return;
    }
    ExpressionReferences references;
    try {
        references = WorkflowExpression::references(entry, false);
    } catch (const std::exception&) {
        return;
    }
    if (!references.steps.empty() || !references.variables.empty() || !references.secrets.empty() ||
        !references.environment.empty() || !references.freeNames.empty())
        report(Severity::error, "invalid-permission-expression",
               "permission entries may only use ${{ params.<name> }}; permissions cannot depend "
               "on run-time values",
               std::nullopt, path);
    for (const auto& name : references.parameters) {
        if (!isDeclaredParameter(name))
            report(Severity::error, "missing-parameter",
                   fmt::format("permission entry uses undeclared parameter '{}'", name),
                   std::nullopt, path);
    }
}

void Validation::checkPermissionEntries() {
    const auto& permissions = m_doc.spec.permissions;
    using Lists =
        std::initializer_list<std::pair<std::string_view, const std::vector<std::string>*>>;
    // Calls check(kind, entry, path) for every entry of the lists, in order.
    const auto eachEntry = [](Lists lists, std::string_view prefix, auto&& check) {
        for (const auto& [kind, entries] : lists) {
            for (std::size_t j = 0; j < entries->size(); ++j)
                check(kind, (*entries)[j], fmt::format("{}{}[{}]", prefix, kind, j));
        }
    };

    eachEntry({{"read", &permissions.filesystem.read},
               {"write", &permissions.filesystem.write},
               {"delete", &permissions.filesystem.remove}},
              "spec.permissions.filesystem.",
              [&](std::string_view kind, const std::string& entry, const std::string& path) {
                  checkPermissionExpression(entry, path);
                  if (const auto problem = pathProblem(entry)) {
                      report(Severity::error, "invalid-permission-path",
                             fmt::format("filesystem.{} path '{}' {}", kind, entry, *problem),
                             std::nullopt, path);
                      return;
                  }
                  const auto form = lexical(entry);
                  if (!contains(entry, kExpressionMarker) && (form == "/" || form == "~"))
                      report(Severity::warning, "broad-permission",
                             fmt::format("filesystem.{} covers '{}' entirely; declare the folders "
                                         "the workflow really needs",
                                         kind, entry),
                             std::nullopt, path);
              });

    eachEntry({{"network", &permissions.network}, {"browser", &permissions.browser}},
              "spec.permissions.",
              [&](std::string_view kind, const std::string& entry, const std::string& path) {
                  checkPermissionExpression(entry, path);
                  if (contains(entry, kExpressionMarker))
                      return;
                  // The policy has no grant for every host: "*" would silently
                  // allow nothing.
                  if (entry == "*")
                      report(Severity::error, "invalid-permission-host",
                             fmt::format("{} entry '*' does not allow every host; list the hosts "
                                         "the workflow really needs or use *.<domain>",
                                         kind),
                             std::nullopt, path);
                  else if (!hasHostForm(entry))
                      report(Severity::error, "invalid-permission-host",
                             fmt::format("{} entry '{}' must be a host name such as example.com "
                                         "or *.example.com (no scheme, port or path)",
                                         kind, entry),
                             std::nullopt, path);
              });

    eachEntry({{"processes", &permissions.processes},
               {"scripts", &permissions.scripts},
               {"secrets", &permissions.secrets},
               {"screen", &permissions.screen},
               {"apps.automation", &permissions.apps.automation},
               {"apps.accessibility", &permissions.apps.accessibility},
               {"apps.control", &permissions.apps.control}},
              "spec.permissions.",
              [&](std::string_view kind, const std::string& entry, const std::string& path) {
                  checkPermissionExpression(entry, path);
                  if (entry.empty())
                      report(Severity::error, "invalid-value",
                             fmt::format("empty entry in permissions.{}", kind), std::nullopt,
                             path);
              });

    static constexpr std::string_view kRuntimes[] = {"applescript", "bash",   "javascript",
                                                     "jxa",         "python", "swift"};
    eachEntry({{"scripts", &permissions.scripts}}, "spec.permissions.",
              [&](std::string_view, const std::string& entry, const std::string& path) {
                  if (contains(entry, kExpressionMarker) ||
                      std::find(std::begin(kRuntimes), std::end(kRuntimes), entry) !=
                          std::end(kRuntimes))
                      return;
                  report(Severity::error, "invalid-value",
                         fmt::format("unknown script runtime '{}'; expected one of applescript, "
                                     "bash, javascript, jxa, python, swift",
                                     entry),
                         std::nullopt, path);
              });
}

std::optional<std::string> Validation::lexical(std::string_view path) {
    const auto written = trimmedSpacesAndTabs(path);
    bool homeBased = false;
    std::string_view rest;
    if (written == "~" || written.starts_with("~/")) {
        homeBased = true;
        rest = written.substr(1);
    } else if (written.starts_with("/") || written.starts_with("«")) {
        rest = written; // a placeholder stands for a folder below the root
    } else {
        return std::nullopt;
    }

    // Built in place: each kept segment is "/" and the segment, so ".." drops
    // back to the last "/" past the prefix. Every file tool step asks.
    std::string form = homeBased ? "~" : "";
    const std::size_t prefix = form.size();
    form.reserve(prefix + rest.size() + 1);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            if (form.size() > prefix)
                form.erase(form.rfind('/'));
            continue;
        }
        form += '/';
        form += piece;
    }
    if (form.size() == prefix)
        return homeBased ? form : "/";
    return form;
}

void Validation::checkBudget() {
    const auto& budget = m_doc.spec.budget;
    if (budget.maxDurationSeconds && !(*budget.maxDurationSeconds > 0))
        report(Severity::error, "invalid-budget", "budget.maxDurationSeconds must be positive",
               std::nullopt, "spec.budget.maxDurationSeconds");
    if (budget.maxProviderCostUSD && *budget.maxProviderCostUSD < 0)
        report(Severity::error, "invalid-budget", "budget.maxProviderCostUSD cannot be negative",
               std::nullopt, "spec.budget.maxProviderCostUSD");
    if (budget.maxToolCalls && *budget.maxToolCalls < 1)
        report(Severity::error, "invalid-budget", "budget.maxToolCalls must be at least 1",
               std::nullopt, "spec.budget.maxToolCalls");
    if (budget.maxTokens && *budget.maxTokens < 1)
        report(Severity::error, "invalid-budget", "budget.maxTokens must be at least 1",
               std::nullopt, "spec.budget.maxTokens");

    const bool usesModel = std::any_of(m_sites.begin(), m_sites.end(), [](const Site& site) {
        return std::holds_alternative<AgentStep>(site.step->kind);
    });
    if (usesModel && !budget.maxProviderCostUSD)
        report(Severity::warning, "budget-missing-cost-limit",
               "the workflow runs agents but declares no budget.maxProviderCostUSD", std::nullopt,
               "spec.budget");
    if (!usesModel && budget.maxProviderCostUSD && *budget.maxProviderCostUSD > 0)
        report(Severity::info, "budget-unused",
               "budget.maxProviderCostUSD is set but no step uses a model", std::nullopt,
               "spec.budget.maxProviderCostUSD");

    if (const auto duration = budget.maxDurationSeconds) {
        for (const auto& site : m_sites) {
            const auto timeout = site.step->timeoutSeconds;
            if (timeout && *timeout > *duration)
                report(Severity::warning, "budget-timeout-exceeds-duration",
                       fmt::format("step timeout ({} s) is longer than budget.maxDurationSeconds "
                                   "({} s)",
                                   wholeSeconds(*timeout), wholeSeconds(*duration)),
                       site.step->id, site.path + ".timeoutSeconds");
        }
    }
    if (const auto limit = budget.maxToolCalls) {
        const auto toolSteps = std::count_if(
            m_doc.spec.steps.begin(), m_doc.spec.steps.end(), [](const WorkflowStep& step) {
                return std::holds_alternative<ToolStep>(step.kind) ||
                       std::holds_alternative<NotifyStep>(step.kind);
            });
        if (*limit < toolSteps)
            report(Severity::warning, "budget-too-small",
                   fmt::format("the workflow has {} top-level tool steps but budget.maxToolCalls "
                               "is {}",
                               toolSteps, *limit),
                   std::nullopt, "spec.budget.maxToolCalls");
    }
}

} // namespace tarq::workflow
