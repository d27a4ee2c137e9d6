// What a document's permissions block declares: its entries resolved with the
// run's parameters, the capabilities they make and the grants proposed for the
// permission review.
//
// Entries may be written with ${{ params.<name> }}, so the same document can
// declare different capabilities for different parameter values. That is safe
// only because the workflow service, when a run starts, computes the permission
// digest from the capabilities resolved with that run's very parameters and
// compares it with the digest the user accepted: a run whose parameters widen
// the permissions no longer matches and goes back to review. Anything that
// resolves entries for a run must therefore use the run's parameters, the same
// ones the digest is computed from.
#include "workflow/document/WorkflowDocument.h"

#include "workflow/expression/ExpressionContext.h"
#include "workflow/expression/ExpressionDates.h"
#include "workflow/expression/ExpressionTemplate.h"
#include "workflow/validation/ValidationText.h"
#include "workflow/expression/WorkflowExpression.h"

#include "core/PathResolver.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <chrono>
#include <filesystem>
#include <unordered_set>
#include <utility>

namespace tarq::workflow {
namespace {

// Appends capabilities in order, dropping repeats of any kind.
class CapabilityList {
public:
    void add(Capability capability) {
        if (m_seen.insert(capability).second)
            m_list.push_back(std::move(capability));
    }
    std::vector<Capability> take() && { return std::move(m_list); }

private:
    std::vector<Capability> m_list;
    std::unordered_set<Capability> m_seen;
};

} // namespace

JSONValue::Object WorkflowDocument::parameterDefaults() const {
    JSONValue::Object defaults;
    for (const auto& parameter : spec.parameters) {
        if (parameter.defaultValue)
            defaults.insert_or_assign(parameter.name, *parameter.defaultValue);
    }
    return defaults;
}

std::optional<std::string>
WorkflowDocument::resolvePermissionEntry(std::string_view entry,
                                         const JSONValue::Object& parameters) const {
    if (!holdsTemplate(entry))
        return std::string(entry);
    auto values = parameterDefaults();
    for (const auto& [name, value] : parameters)
        values.insert_or_assign(name, value);

    ExpressionReferences references;
    try {
        references = WorkflowExpression::references(entry, false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!references.steps.empty() || !references.variables.empty() || !references.secrets.empty() ||
        !references.environment.empty() || !references.freeNames.empty())
        return std::nullopt;
    for (const auto& name : references.parameters) {
        if (!values.contains(name))
            return std::nullopt;
    }

    auto context =
        ExpressionContext::withoutEnvironment(std::chrono::system_clock::now(), dates::hostTimeZone());
    context.params = std::move(values);
    try {
        auto resolved = WorkflowExpression::interpolate(entry, context);
        if (auto* text = resolved.asString())
            return std::move(*text);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::vector<Capability>
WorkflowDocument::declaredCapabilities(std::string_view home,
                                       const JSONValue::Object& parameters) const {
    const auto& permissions = spec.permissions;
    CapabilityList capabilities;

    // Each entry is resolved and put in the form its capability takes; an
    // entry without such a form declares nothing.
    const auto declare = [&](const std::vector<std::string>& entries, auto&& form, auto&& make) {
        for (const auto& entry : entries) {
            if (auto value = form(resolvePermissionEntry(entry, parameters)))
                capabilities.add(make(std::move(*value)));
        }
    };
    const auto asWritten = [](std::optional<std::string> resolved) {
        return resolved && !resolved->empty() ? resolved : std::nullopt;
    };
    const auto asHost = [](std::optional<std::string> resolved) -> std::optional<std::string> {
        if (!resolved || resolved->empty())
            return std::nullopt;
        return unicode::lowercased(*resolved);
    };
    const std::filesystem::path homeFolder{std::string(home)};
    const auto asPath = [&](std::optional<std::string> resolved) -> std::optional<std::string> {
        if (!resolved)
            return std::nullopt;
        const auto written = validation::trimmedSpacesAndTabs(*resolved);
        std::string path;
        if (written == "~")
            path = std::string(home);
        else if (written.starts_with("~/"))
            path = std::string(home) + std::string(written.substr(1));
        else if (written.starts_with("/"))
            path = std::string(written);
        else
            return std::nullopt; // relative and ~user forms declare nothing
        try {
            return PathResolver::shared().canonical(path, homeFolder);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const auto& apps = permissions.apps;

    // clang-format off
    declare(permissions.filesystem.read, asPath, [](std::string path) { return Capability::FileRead{std::move(path)}; });
    declare(permissions.filesystem.write, asPath, [](std::string path) { return Capability::FileWrite{std::move(path)}; });
    declare(permissions.filesystem.remove, asPath, [](std::string path) { return Capability::FileDelete{std::move(path)}; });
    declare(permissions.processes, asWritten, [](std::string name) { return Capability::ProcessExec{std::move(name)}; });
    declare(permissions.scripts, asWritten, [](std::string name) { return Capability::ScriptRuntime{std::move(name)}; });
    declare(apps.automation, asWritten, [](std::string id) { return Capability::AppAutomation{std::move(id)}; });
    declare(apps.accessibility, asWritten, [](std::string id) { return Capability::Accessibility{std::move(id)}; });
    declare(apps.control, asWritten, [](std::string id) { return Capability::AppControl{std::move(id)}; });
    declare(permissions.network, asHost, [](std::string host) { return Capability::Network{std::move(host)}; });
    declare(permissions.browser, asHost, [](std::string host) { return Capability::Browser{std::move(host)}; });
    declare(permissions.secrets, asWritten, [](std::string name) { return Capability::Secret{std::move(name)}; });
    // clang-format on
    if (permissions.clipboard.read)
        capabilities.add(Capability::ClipboardRead{});
    if (permissions.clipboard.write)
        capabilities.add(Capability::ClipboardWrite{});
    if (permissions.notifications)
        capabilities.add(Capability::Notify{});
    declare(permissions.screen, asWritten,
            [](std::string scope) { return Capability::ScreenCapture{std::move(scope)}; });
    return std::move(capabilities).take();
}

ApprovalTier WorkflowDocument::proposedTier(const Capability& capability) {
    const bool changesSomething =
        capability.is<Capability::FileWrite>() || capability.is<Capability::FileDelete>() ||
        capability.is<Capability::ScreenCapture>() || capability.is<Capability::ClipboardRead>() ||
        capability.is<Capability::ClipboardWrite>() || capability.is<Capability::Notify>();
    return changesSomething ? ApprovalTier::reversibleWrite : ApprovalTier::consequential;
}

std::vector<PermissionGrant> WorkflowDocument::proposedGrants(std::string_view workflowID,
                                                              std::string_view home,
                                                              const JSONValue::Object& parameters,
                                                              Date now) const {
    std::vector<PermissionGrant> grants;
    for (auto& capability : declaredCapabilities(home, parameters)) {
        const auto tier = proposedTier(capability);
        grants.push_back({randomUUIDString(), std::move(capability),
                          GrantScope::Workflow{std::string(workflowID)}, tier, now, std::nullopt,
                          std::nullopt, "workflow:" + std::string(workflowID),
                          "Declared by " + metadata.name});
    }
    return grants;
}

} // namespace tarq::workflow
