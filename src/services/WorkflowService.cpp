// Saved workflows and their permissions.
#include "services/WorkflowService.h"

#include "services/Collections.h"
#include "scheduler/ScheduleTypes.h"

#include "workflow/document/BuiltInWorkflows.h"

#include "core/Log.h"
#include "core/PathResolver.h"
#include "core/Redactor.h"
#include "core/SHA256.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <tuple>

namespace tarq::services {
namespace {

using workflow::WorkflowDiagnostic;
using workflow::WorkflowFormat;

Logger logger() {
    return Logger("services");
}

WorkflowFormat formatOf(const std::string& text) {
    return text == "json" ? WorkflowFormat::json : WorkflowFormat::yaml;
}

std::string formatText(WorkflowFormat format) {
    return format == WorkflowFormat::json ? "json" : "yaml";
}

// The parameters the store would keep redacted (a registered secret, or text
// shaped like a credential, typed in the clear): the acceptance and the run's
// checkpoints hold «redacted» in their place, so a scheduled or resumed run
// reads that instead of the value.
std::vector<std::string> redactedParameterWarnings(const JSONValue::Object& parameters) {
    std::vector<std::string> warnings;
    for (const auto& [name, value] : parameters) {
        if (Redactor::shared().redactStrings(value) == value)
            continue;
        warnings.push_back(fmt::format(
            "The value of parameter “{}” holds a secret, so it is stored redacted: a resumed or "
            "scheduled run reads {} in its place. Keep the secret in the keyring and refer to it "
            "with secret(\"name\") instead.",
            name, Redactor::placeholder));
    }
    return warnings;
}

} // namespace

WorkflowRunRequest WorkflowRunRequest::fromJSON(const JSONValue& json) {
    const auto* id = json.find("workflowID");
    if (!id || !id->isString())
        throw CodingError("workflowID is required");
    WorkflowRunRequest request(*id->stringValue());
    if (const auto* version = json.find("version"); version && !version->isNull())
        request.version = tarq::decode<std::int64_t>(*version);
    if (const auto* parameters = json.find("parameters"); parameters && !parameters->isNull())
        request.parameters = tarq::decode<JSONValue::Object>(*parameters);
    if (const auto* mode = json.find("mode"))
        request.mode = tarq::decode<ExecutionMode>(*mode);
    if (const auto* dryRun = json.find("dryRun"))
        request.dryRun = tarq::decode<bool>(*dryRun);
    if (const auto* trigger = json.find("trigger"))
        request.trigger = tarq::decode<std::string>(*trigger);
    if (const auto* breakpoints = json.find("breakpoints"))
        request.breakpoints = tarq::decode<std::set<std::string>>(*breakpoints);
    if (const auto* startPaused = json.find("startPaused"))
        request.startPaused = tarq::decode<bool>(*startPaused);
    if (const auto* canAsk = json.find("canAsk"))
        request.canAsk = tarq::decode<bool>(*canAsk);
    return request;
}

WorkflowService::WorkflowService(WorkflowServiceDependencies dependencies)
    : m_deps(std::move(dependencies)), m_scheduleStore(m_deps.store) {}

void WorkflowService::setScheduling(std::shared_ptr<WorkflowScheduleHooks> scheduling) {
    std::lock_guard lock(m_mutex);
    m_scheduling = std::move(scheduling);
}

void WorkflowService::stopScheduler() {
    std::shared_ptr<WorkflowScheduleHooks> scheduling;
    {
        std::lock_guard lock(m_mutex);
        scheduling = m_scheduling;
    }
    if (scheduling)
        scheduling->stop();
}

// ---- saved workflows

std::vector<persistence::WorkflowRow> WorkflowService::list() {
    try {
        return m_deps.store.workflows();
    } catch (const std::exception& error) {
        logger().error("workflows could not be listed: {}", error.what());
        return {};
    }
}

persistence::WorkflowVersionRow WorkflowService::versionRow(const std::string& workflowID,
                                                            std::optional<std::int64_t> version) {
    auto row = m_deps.store.workflowVersion(workflowID, version);
    if (!row)
        throw RunError::notFound("Workflow " + workflowID);
    return std::move(*row);
}

std::string WorkflowService::source(const std::string& workflowID,
                                    std::optional<std::int64_t> version) {
    return versionRow(workflowID, version).source;
}

workflow::WorkflowDocument WorkflowService::document(const std::string& workflowID,
                                                     std::optional<std::int64_t> version) {
    const auto row = versionRow(workflowID, version);
    return workflow::WorkflowCodec::parse(row.source, formatOf(row.format));
}

std::vector<persistence::WorkflowVersionRow>
WorkflowService::versions(const std::string& workflowID) {
    try {
        return m_deps.store.workflowVersions(workflowID);
    } catch (const std::exception& error) {
        logger().error("versions of {} could not be listed: {}", workflowID, error.what());
        return {};
    }
}

workflow::WorkflowDiagnosis WorkflowService::diagnose(const std::string& source,
                                                      WorkflowFormat format) {
    const auto tools = m_deps.executor.manifestSnapshot();
    const auto agents = m_deps.runs.agents().profileReferences();
    // Sub-workflow steps may name a stored workflow by id or by name.
    std::vector<std::string> workflows;
    for (const auto& row : list()) {
        workflows.push_back(row.id);
        workflows.push_back(row.name);
    }
    return workflow::WorkflowCodec::diagnose(source, format, *tools, agents, workflows);
}

workflow::WorkflowDiagnosis WorkflowService::diagnoseForSave(const std::string& source,
                                                             WorkflowFormat format) {
    auto diagnosis = diagnose(source, format);
    const auto firstError = std::ranges::find(diagnosis.diagnostics, WorkflowDiagnostic::Severity::error,
                                              &WorkflowDiagnostic::severity);
    if (!diagnosis.document || firstError != diagnosis.diagnostics.end()) {
        throw RunError::invalid(
            firstError == diagnosis.diagnostics.end()
                ? std::string("The workflow has errors and was not saved.")
                : fmt::format("The workflow has errors and was not saved: line {}: {}",
                              firstError->line, firstError->message));
    }
    return diagnosis;
}

void WorkflowService::followTriggers(const std::string& workflowID,
                                     const workflow::WorkflowDocument& document) {
    std::shared_ptr<WorkflowScheduleHooks> scheduling;
    {
        std::lock_guard lock(m_mutex);
        scheduling = m_scheduling;
    }
    if (scheduling)
        scheduling->syncSchedules(workflowID, document);
}

SavedWorkflow WorkflowService::saveNew(const std::string& source, WorkflowFormat format,
                                       const std::string& note) {
    auto diagnosis = diagnoseForSave(source, format);
    auto& document = *diagnosis.document;
    const std::string& id = document.metadata.id;
    if (!m_deps.store.createWorkflow(id, document.metadata.name, source, formatText(format), note))
        throw RunError::alreadyExists(fmt::format("A workflow with the id “{}”", id));
    followTriggers(id, document);
    return SavedWorkflow{id, 1, std::move(document), std::move(diagnosis.diagnostics), false};
}

SavedWorkflow WorkflowService::save(const std::string& source, WorkflowFormat format,
                                    const std::string& note,
                                    std::optional<std::int64_t> seenVersion) {
    auto diagnosis = diagnoseForSave(source, format);
    auto& document = *diagnosis.document;
    const std::string& id = document.metadata.id;

    std::optional<workflow::WorkflowDocument> earlier;
    try {
        earlier = this->document(id);
    } catch (const std::exception&) {
        // No earlier version, or one that no longer reads: nothing to compare.
    }
    const auto saved = m_deps.store.saveWorkflowVersion(id, document.metadata.name, source,
                                                        formatText(format), note, seenVersion);
    if (!saved)
        throw RunError::newerVersion(id, saved.error().stored);
    const std::int64_t version = *saved;
    const bool permissionsReset =
        earlier && !(earlier->spec.permissions == document.spec.permissions);
    if (permissionsReset)
        revokeAcceptance(id);
    followTriggers(id, document);

    return SavedWorkflow{id, version, std::move(document), std::move(diagnosis.diagnostics),
                         permissionsReset};
}

void WorkflowService::deleteWorkflow(const std::string& workflowID) {
    revokeAcceptance(workflowID);
    std::vector<scheduler::Schedule> schedules;
    try {
        schedules = m_deps.store.all<scheduler::Schedule>(Collections::schedules);
    } catch (const std::exception& error) {
        logger().error("schedules could not be listed: {}", error.what());
    }
    for (const auto& schedule : schedules) {
        if (schedule.workflowID != workflowID)
            continue;
        try {
            m_deps.store.remove(Collections::schedules, schedule.id);
        } catch (const std::exception& error) {
            logger().error("schedule {} was not removed: {}", schedule.id, error.what());
        }
    }
    m_deps.store.deleteWorkflow(workflowID);

    std::shared_ptr<WorkflowScheduleHooks> scheduling;
    {
        std::lock_guard lock(m_mutex);
        scheduling = m_scheduling;
    }
    if (scheduling)
        scheduling->storeDidChange();
}

SavedWorkflow WorkflowService::installBuiltIn(const std::string& slug) {
    const auto example = workflow::BuiltInWorkflows::workflow(slug);
    if (!example)
        throw RunError::notFound("Template " + slug);
    return save(example->yaml, WorkflowFormat::yaml, "Created from the built-in template");
}

persistence::BundleSummary WorkflowService::exportBundle(const std::filesystem::path& to) {
    return m_deps.store.exportBundle(
        to, {}, [](std::string_view text) { return Redactor::shared().redact(text); });
}

persistence::BundlePreview WorkflowService::previewBundle(const std::filesystem::path& from) {
    return m_deps.store.previewBundle(from, true);
}

namespace {

// A new file under "backups" named for the time, never over an older one.
std::filesystem::path beforeImportBackup(const std::filesystem::path& root) {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string stamp = fmt::format("{:%Y-%m-%d-%H%M%S}", now);
    const auto folder = root / "backups";
    auto file = folder / fmt::format("before-import-{}.sqlite", stamp);
    for (int n = 2; std::filesystem::exists(file); ++n)
        file = folder / fmt::format("before-import-{}-{}.sqlite", stamp, n);
    return file;
}

// The copies made before imports that are kept: each holds the whole
// database, and an import a person wants undone is one of the last few.
constexpr std::size_t kKeptImportBackups = 10;

// Removes all but the newest `kept` copies made before imports; any other
// file in the folder (a person's own backup) stays.
void pruneImportBackups(const std::filesystem::path& folder, std::size_t kept) {
    constexpr std::string_view prefix = "before-import-", suffix = ".sqlite";
    // "2026-12-30-031200" then the count of a second copy in that second.
    std::vector<std::tuple<std::string, int, std::filesystem::path>> copies;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file(error) || !name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        const std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        const auto dash = stamp.size() > 17 ? stamp.find('-', 17) : std::string::npos;
        const int count = dash == std::string::npos ? 1 : std::atoi(stamp.c_str() + dash + 1);
        copies.emplace_back(stamp.substr(0, dash), count, entry.path());
    }
    if (copies.size() <= kept)
        return;
    std::ranges::sort(copies, std::greater<>());
    for (auto copy = copies.begin() + static_cast<std::ptrdiff_t>(kept); copy != copies.end(); ++copy)
        std::filesystem::remove(std::get<2>(*copy), error);
}

} // namespace

persistence::BundleSummary WorkflowService::importBundle(const std::filesystem::path& from) {
    // The preview checks the file, so a bad one leaves no backup behind.
    const auto preview = m_deps.store.previewBundle(from, true);
    std::optional<std::string> backup;
    if (!preview.replacedDocuments.empty()) {
        const auto file = beforeImportBackup(m_deps.paths.root);
        m_deps.store.backup(file);
        backup = file.string();
        pruneImportBackups(file.parent_path(), kKeptImportBackups);
    }
    auto summary = m_deps.store.importBundle(from, true);
    summary.backupFile = std::move(backup);

    std::vector<std::string> arrived = summary.changes.newWorkflows;
    for (const auto& change : summary.changes.changedWorkflows)
        if (change.newVersion)
            arrived.push_back(change.id);
    for (const auto& id : arrived) {
        const auto version = m_deps.store.workflowVersion(id);
        const auto row = m_deps.store.workflow(id);
        if (!version || !row)
            continue;
        const auto diagnosis = diagnose(version->source, formatOf(version->format));
        const auto error = std::ranges::find(diagnosis.diagnostics, WorkflowDiagnostic::Severity::error,
                                             &WorkflowDiagnostic::severity);
        if (diagnosis.document && error == diagnosis.diagnostics.end())
            continue;
        summary.invalidWorkflows.push_back(
            error == diagnosis.diagnostics.end()
                ? row->name
                : fmt::format("{} (line {}: {})", row->name, error->line, error->message));
    }

    std::shared_ptr<WorkflowScheduleHooks> scheduling;
    {
        std::lock_guard lock(m_mutex);
        scheduling = m_scheduling;
    }
    if (scheduling)
        scheduling->storeDidChange();
    return summary;
}

// ---- permissions

JSONValue::Object WorkflowService::resolvedParameters(const workflow::WorkflowDocument& document,
                                                      const JSONValue::Object& provided) {
    auto resolved = workflow::WorkflowEngine::resolveParameters(document, provided);
    if (!resolved)
        throw RunError::invalid("Parameters are not valid: " + resolved.error().message);
    return std::move(*resolved);
}

std::vector<Capability> WorkflowService::capabilities(const workflow::WorkflowDocument& document,
                                                      const JSONValue::Object& parameters) {
    return document.declaredCapabilities(PathResolver::shared().home(), parameters);
}

std::string WorkflowService::digest(const std::vector<Capability>& capabilities) {
    std::vector<std::string> lines;
    lines.reserve(capabilities.size());
    for (const auto& capability : capabilities)
        lines.push_back(capability.displayString());
    std::ranges::sort(lines); // byte order is code point order in UTF-8
    return SHA256::hex(fmt::format("{}", fmt::join(lines, "\n")));
}

std::optional<AcceptedPermissions> WorkflowService::acceptance(const std::string& workflowID) {
    try {
        return m_deps.store.get<AcceptedPermissions>(AcceptedPermissions::collection, workflowID);
    } catch (const std::exception& error) {
        logger().info("acceptance of {} could not be read: {}", workflowID, error.what());
        return std::nullopt;
    }
}

PermissionReview WorkflowService::permissionReview(const std::string& workflowID,
                                                   const JSONValue::Object& parameters) {
    const auto row = versionRow(workflowID, std::nullopt);
    const auto document = workflow::WorkflowCodec::parse(row.source, formatOf(row.format));
    const auto resolved = resolvedParameters(document, parameters);
    const auto accepted = acceptance(workflowID);
    PermissionReview review;
    review.proposed = document.proposedGrants(workflowID, PathResolver::shared().home(), resolved,
                                              Date::now());
    review.version = row.version;
    review.digest = digest(capabilities(document, resolved));
    review.accepted = accepted && accepted->digest == review.digest;
    review.warnings = redactedParameterWarnings(resolved);
    return review;
}

void WorkflowService::acceptPermissions(const std::string& workflowID,
                                        const JSONValue::Object& parameters,
                                        const std::string& reviewedDigest) {
    const auto document = this->document(workflowID);
    const auto resolved = resolvedParameters(document, parameters);
    // A save since the review may have widened what the workflow asks for.
    if (digest(capabilities(document, resolved)) != reviewedDigest)
        throw RunError::invalid(permissionsChangedText);
    revokeAcceptance(workflowID);
    const Date now = Date::now();
    for (const auto& grant :
         document.proposedGrants(workflowID, PathResolver::shared().home(), resolved, now)) {
        try {
            m_deps.policy.add(grant); // one over a protected location is refused
        } catch (const std::exception& error) {
            logger().error("grant {} of workflow {} was not stored: {}", grant.id, workflowID,
                           error.what());
        }
    }
    m_deps.store.put(AcceptedPermissions{digest(capabilities(document, resolved)), now, resolved},
                     AcceptedPermissions::collection, workflowID);
}

void WorkflowService::revokeAcceptance(const std::string& workflowID) {
    try {
        const Date now = Date::now();
        for (const auto& grant : m_deps.policy.grantsForWorkflow(workflowID)) {
            if (grant.isActive(now))
                m_deps.policy.revoke(grant.id);
        }
    } catch (const std::exception& error) {
        logger().error("grants of workflow {} were not revoked: {}", workflowID, error.what());
    }
    try {
        m_deps.store.remove(AcceptedPermissions::collection, workflowID);
    } catch (const std::exception& error) {
        logger().error("acceptance of {} was not removed: {}", workflowID, error.what());
    }
}

void WorkflowService::requireAcceptance(const workflow::WorkflowDocument& document,
                                        const JSONValue::Object& parameters) {
    const auto declared = capabilities(document, parameters);
    // Nothing declared: there is nothing to accept.
    if (declared.empty())
        return;
    const auto accepted = acceptance(document.metadata.id);
    if (!accepted || accepted->digest != digest(declared))
        throw RunError::invalid(permissionsNotAcceptedText);
}

} // namespace tarq::services
