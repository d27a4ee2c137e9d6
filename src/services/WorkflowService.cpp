// Saved workflows and their permissions.
#include "services/WorkflowService.h"

#include "services/Collections.h"
#include "scheduler/ScheduleTypes.h"

#include "persistence/StorageFailure.h"

#include "workflow/document/BuiltInWorkflows.h"
#include "workflow/validation/WorkflowValidator.h"

#include "core/Cancellation.h"
#include "core/Log.h"
#include "core/PathResolver.h"
#include "core/Redactor.h"
#include "core/SHA256.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iterator>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>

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
    const bool revoked = revokeAcceptance(workflowID);
    std::size_t removedSchedules = 0;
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
            if (m_deps.store.remove(Collections::schedules, schedule.id))
                ++removedSchedules;
        } catch (const std::exception& error) {
            logger().error("schedule {} was not removed: {}", schedule.id, error.what());
        }
    }
    const auto tellScheduler = [this] {
        std::shared_ptr<WorkflowScheduleHooks> scheduling;
        {
            std::lock_guard lock(m_mutex);
            scheduling = m_scheduling;
        }
        if (scheduling)
            scheduling->storeDidChange();
    };
    try {
        m_deps.store.deleteWorkflow(workflowID);
    } catch (const std::exception&) {
        if (!revoked && removedSchedules == 0)
            throw;
        // What went before is not undone: the failure says so, and the scheduler learns of it.
        tellScheduler();
        const std::string schedulesText =
            removedSchedules == 1 ? "its schedule was removed"
                                  : fmt::format("its {} schedules were removed", removedSchedules);
        std::string stored = revoked ? "the workflow's permissions were withdrawn" : std::string();
        if (removedSchedules > 0)
            stored +=
                revoked ? " and " + schedulesText : "the workflow's" + schedulesText.substr(3);
        throw persistence::PartialWrite(stored, "the workflow itself was not deleted");
    }
    tellScheduler();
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
    return prepareImport(from).preview;
}

persistence::PreparedImport WorkflowService::prepareImport(const std::filesystem::path& from) {
    return m_deps.store.prepareImport(from, true);
}

namespace {

// "before-import-2026-12-30-031200.sqlite", or "-2.sqlite" and on for a second
// copy in that second: only the names beforeImportBackup gives.
constexpr std::string_view kBackupPrefix = "before-import-", kBackupSuffix = ".sqlite";

std::string backupName(const std::string& stamp, int count) {
    return count == 1 ? fmt::format("{}{}{}", kBackupPrefix, stamp, kBackupSuffix)
                      : fmt::format("{}{}-{}{}", kBackupPrefix, stamp, count, kBackupSuffix);
}

// A new file under "backups" named for the time, never over an older one.
std::filesystem::path beforeImportBackup(const std::filesystem::path& root) {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string stamp = fmt::format("{:%Y-%m-%d-%H%M%S}", now);
    const auto folder = root / "backups";
    auto file = folder / backupName(stamp, 1);
    for (int n = 2; std::filesystem::exists(file); ++n)
        file = folder / backupName(stamp, n);
    return file;
}

// The time stamp and count of a name beforeImportBackup gives; nothing for
// any other name (a person's own copy, whatever it is called).
std::optional<std::pair<std::string, int>> backupStamp(std::string_view name) {
    if (!name.starts_with(kBackupPrefix) || !name.ends_with(kBackupSuffix))
        return std::nullopt;
    name.remove_prefix(kBackupPrefix.size());
    name.remove_suffix(kBackupSuffix.size());
    constexpr std::string_view shape = "dddd-dd-dd-dddddd";
    if (name.size() < shape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (shape[i] == 'd' ? !digit : name[i] != shape[i])
            return std::nullopt;
    }
    const std::string stamp(name.substr(0, shape.size()));
    name.remove_prefix(shape.size());
    if (name.empty())
        return std::pair{stamp, 1};
    if (name.size() < 2 || name.size() > 6 || name.front() != '-' || name[1] == '0' ||
        !std::ranges::all_of(name.substr(1), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int count = std::atoi(std::string(name.substr(1)).c_str());
    if (count < 2 || backupName(stamp, count) != fmt::format("{}{}{}{}", kBackupPrefix, stamp, name, kBackupSuffix))
        return std::nullopt;
    return std::pair{stamp, count};
}

// The copies made before imports that are kept: each holds the whole
// database, and an import a person wants undone is one of the last few.
constexpr std::size_t kKeptImportBackups = 10;

// Removes all but the newest `kept` copies made before imports; any other
// file in the folder (a person's own backup) stays and takes no place.
void pruneImportBackups(const std::filesystem::path& folder, std::size_t kept) {
    std::vector<std::tuple<std::string, int, std::filesystem::path>> copies;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!entry->is_regular_file(error))
            continue;
        if (const auto stamp = backupStamp(entry->path().filename().string()))
            copies.emplace_back(stamp->first, stamp->second, entry->path());
    }
    if (copies.size() <= kept)
        return;
    std::ranges::sort(copies, std::greater<>());
    for (auto copy = copies.begin() + static_cast<std::ptrdiff_t>(kept); copy != copies.end(); ++copy)
        std::filesystem::remove(std::get<2>(*copy), error);
}

// The version of `entry` an import made current: the chosen one for a
// workflow stored before, the highest for a new one.
const persistence::WorkflowVersionRow& importedVersion(const persistence::StoreBundle::Workflow& entry,
                                                       bool existed) {
    if (existed)
        for (const auto& version : entry.versions)
            if (version.version == entry.row.currentVersion)
                return version;
    return entry.versions.back();
}

} // namespace

persistence::BundleSummary WorkflowService::importBundle(const std::filesystem::path& from) {
    auto prepared = prepareImport(from);
    for (;;) {
        auto imported = importPrepared(prepared);
        if (imported)
            return std::move(*imported);
        prepared = std::move(imported.error());
    }
}

std::expected<persistence::BundleSummary, persistence::PreparedImport>
WorkflowService::importPrepared(const persistence::PreparedImport& confirmed,
                                const persistence::ImportProgressCallback& progress,
                                std::stop_token stop) {
    using Stage = persistence::ImportProgress::Stage;
    const auto tell = [&](persistence::ImportProgress told) {
        if (progress)
            progress(told);
    };
    if (stop.stop_requested())
        throw CancellationError();
    std::optional<std::filesystem::path> backup;
    const auto dropBackup = [&] {
        std::error_code ignored;
        if (backup)
            std::filesystem::remove(*backup, ignored);
    };
    if (!confirmed.preview.replacedDocuments.empty()) {
        tell({Stage::copying, 0, 0});
        backup = beforeImportBackup(m_deps.paths.root);
        m_deps.store.backup(*backup);
    }
    std::expected<persistence::BundleSummary, persistence::PreparedImport> imported;
    try {
        imported = m_deps.store.importPrepared(confirmed, progress, stop);
    } catch (...) {
        // Nothing was replaced, so the copy of it has nothing to give back.
        dropBackup();
        throw;
    }
    if (!imported) {
        dropBackup();
        return imported;
    }

    // Committed: from here on nothing turns the import into a failure.
    auto& summary = *imported;
    if (backup) {
        summary.backupFile = backup->string();
        try {
            pruneImportBackups(backup->parent_path(), kKeptImportBackups);
        } catch (const std::exception& error) {
            logger().error("older copies made before imports were not pruned: {}", error.what());
        }
    }
    checkImported(*confirmed.bundle, summary, progress);
    std::shared_ptr<WorkflowScheduleHooks> scheduling;
    {
        std::lock_guard lock(m_mutex);
        scheduling = m_scheduling;
    }
    if (scheduling) {
        try {
            scheduling->storeDidChange();
        } catch (const std::exception& error) {
            logger().error("the scheduler did not take the import in: {}", error.what());
        }
    }
    return imported;
}

void WorkflowService::checkImported(const persistence::StoreBundle& bundle,
                                    persistence::BundleSummary& summary,
                                    const persistence::ImportProgressCallback& progress) noexcept {
    using Stage = persistence::ImportProgress::Stage;
    std::unordered_map<std::string_view, const persistence::StoreBundle::Workflow*> entries;
    for (const auto& entry : bundle.workflows)
        entries.emplace(entry.row.id, &entry);
    std::vector<std::pair<const persistence::StoreBundle::Workflow*, bool>> arrived;
    for (const auto& id : summary.changes.newWorkflows)
        if (const auto found = entries.find(id); found != entries.end())
            arrived.emplace_back(found->second, false);
    for (const auto& change : summary.changes.changedWorkflows)
        if (const auto found = entries.find(change.id); change.newVersion && found != entries.end())
            arrived.emplace_back(found->second, true);
    const auto total = static_cast<std::int64_t>(arrived.size());
    if (arrived.empty())
        return;

    // One catalogue for every check: built per text, the stored workflows'
    // names alone made the checks grow with the square of the bundle.
    std::optional<workflow::WorkflowValidator::Catalogue> catalogue;
    try {
        std::vector<std::string> workflows;
        for (const auto& row : m_deps.store.workflows()) {
            workflows.push_back(row.id);
            workflows.push_back(row.name);
        }
        catalogue.emplace(m_deps.executor.manifestSnapshot(), m_deps.runs.agents().profileReferences(),
                          workflows);
    } catch (const std::exception& error) {
        logger().error("the imported workflows could not be checked: {}", error.what());
        summary.uncheckedWorkflows = total;
        return;
    }
    const auto validate = [&](const workflow::WorkflowDocument& document) {
        return workflow::WorkflowValidator::validate(document, *catalogue);
    };
    std::int64_t done = 0;
    for (const auto& [entry, existed] : arrived) {
        try {
            const auto& version = importedVersion(*entry, existed);
            const auto diagnosis = workflow::WorkflowCodec::diagnose(version.source, formatOf(version.format),
                                                                     validate);
            const auto error = std::ranges::find(diagnosis.diagnostics, WorkflowDiagnostic::Severity::error,
                                                 &WorkflowDiagnostic::severity);
            if (!diagnosis.document || error != diagnosis.diagnostics.end())
                summary.invalidWorkflows.push_back(
                    {entry->row.name, error == diagnosis.diagnostics.end()
                                          ? std::string()
                                          : fmt::format("line {}: {}", error->line, error->message)});
        } catch (const std::exception& error) {
            logger().error("imported workflow {} could not be checked: {}", entry->row.id, error.what());
            ++summary.uncheckedWorkflows;
        }
        if (progress)
            progress({Stage::checking, ++done, total});
    }
}

// ---- permissions

std::vector<PermissionAcceptance> AcceptedPermissions::all() const {
    std::vector<PermissionAcceptance> every{{digest, acceptedAt, parameters, grantIDs}};
    if (others)
        every.insert(every.end(), others->begin(), others->end());
    return every;
}

AcceptedPermissions AcceptedPermissions::of(std::vector<PermissionAcceptance> newestFirst) {
    assert(!newestFirst.empty() && "a record holds at least one acceptance");
    auto& newest = newestFirst.front();
    AcceptedPermissions record{std::move(newest.digest), newest.acceptedAt,
                               std::move(newest.parameters), std::move(newest.grantIDs),
                               std::nullopt};
    if (newestFirst.size() > 1)
        record.others.emplace(std::make_move_iterator(newestFirst.begin() + 1),
                              std::make_move_iterator(newestFirst.end()));
    return record;
}

namespace {

// The first of the acceptance's grants that is no longer active (revoked in
// Permissions, expired, or gone); nothing while the acceptance stands.
std::optional<PermissionReview::Broken> brokenGrant(const PermissionAcceptance& acceptance,
                                                    const std::vector<PermissionGrant>& grants,
                                                    Date now) {
    if (!acceptance.grantIDs)
        return std::nullopt;
    for (const auto& id : *acceptance.grantIDs) {
        const auto grant = std::ranges::find(grants, id, &PermissionGrant::id);
        if (grant == grants.end())
            return PermissionReview::Broken{};
        if (!grant->isActive(now))
            return PermissionReview::Broken{grant->capability};
    }
    return std::nullopt;
}

} // namespace

std::vector<PermissionGrant> WorkflowService::grantsOf(const std::string& workflowID) {
    try {
        return m_deps.policy.grantsForWorkflow(workflowID);
    } catch (const std::exception& error) {
        // Unreadable grants cover no call either: nothing stands on them.
        logger().error("grants of workflow {} could not be read: {}", workflowID, error.what());
        return {};
    }
}

std::vector<PermissionAcceptance> WorkflowService::acceptances(const std::string& workflowID) {
    const auto record = acceptance(workflowID);
    return record ? record->all() : std::vector<PermissionAcceptance>{};
}

bool WorkflowService::acceptanceStands(const std::string& workflowID, const std::string& digest) {
    const auto all = acceptances(workflowID);
    const auto same = std::ranges::find(all, digest, &PermissionAcceptance::digest);
    return same != all.end() && !brokenGrant(*same, grantsOf(workflowID), Date::now());
}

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
    const Date now = Date::now();
    PermissionReview review;
    review.proposed = document.proposedGrants(workflowID, PathResolver::shared().home(), resolved,
                                              now);
    review.version = row.version;
    review.digest = digest(capabilities(document, resolved));
    review.warnings = redactedParameterWarnings(resolved);
    const auto all = acceptances(workflowID);
    if (all.empty())
        return review;
    const auto grants = grantsOf(workflowID);
    for (const auto& accepted : all) {
        if (accepted.digest != review.digest) {
            review.alsoAccepted.push_back(accepted);
            continue;
        }
        review.brokenBy = brokenGrant(accepted, grants, now);
        review.accepted = !review.brokenBy;
        review.replaces = accepted;
    }
    return review;
}

void WorkflowService::acceptPermissions(const std::string& workflowID,
                                        const JSONValue::Object& parameters,
                                        const std::string& reviewedDigest) {
    const auto document = this->document(workflowID);
    const auto resolved = resolvedParameters(document, parameters);
    // A save since the review may have widened what the workflow asks for.
    const std::string accepted = digest(capabilities(document, resolved));
    if (accepted != reviewedDigest)
        throw RunError::invalid(permissionsChangedText);
    // Only the acceptance of these same capabilities is replaced; those of the
    // workflow's other values (another schedule's folder) stand.
    auto all = acceptances(workflowID);
    const auto same = std::ranges::find(all, accepted, &PermissionAcceptance::digest);
    if (same != all.end()) {
        revokeGrantsOf(workflowID, *same, all);
        all.erase(same);
    }
    const Date now = Date::now();
    std::vector<std::string> stored;
    for (const auto& grant :
         document.proposedGrants(workflowID, PathResolver::shared().home(), resolved, now)) {
        try {
            if (m_deps.policy.add(grant)) // one over a protected location is refused
                stored.push_back(grant.id);
        } catch (const std::exception& error) {
            logger().error("grant {} of workflow {} was not stored: {}", grant.id, workflowID,
                           error.what());
        }
    }
    all.insert(all.begin(), PermissionAcceptance{accepted, now, resolved, std::move(stored)});
    m_deps.store.put(AcceptedPermissions::of(std::move(all)), AcceptedPermissions::collection,
                     workflowID);
}

void WorkflowService::revokeGrantsOf(const std::string& workflowID,
                                     const PermissionAcceptance& replaced,
                                     const std::vector<PermissionAcceptance>& all) {
    try {
        const Date now = Date::now();
        const auto grants = m_deps.policy.grantsForWorkflow(workflowID);
        std::set<std::string> ids;
        if (replaced.grantIDs) {
            ids.insert(replaced.grantIDs->begin(), replaced.grantIDs->end());
        } else {
            // An earlier build's acceptance: every grant no other acceptance stored.
            for (const auto& grant : grants)
                ids.insert(grant.id);
            for (const auto& other : all)
                if (&other != &replaced && other.grantIDs)
                    for (const auto& id : *other.grantIDs)
                        ids.erase(id);
        }
        for (const auto& grant : grants)
            if (ids.contains(grant.id) && grant.isActive(now))
                m_deps.policy.revoke(grant.id);
    } catch (const std::exception& error) {
        logger().error("grants of an acceptance of workflow {} were not revoked: {}", workflowID,
                       error.what());
    }
}

bool WorkflowService::revokeAcceptance(const std::string& workflowID) {
    bool withdrawn = false;
    try {
        const Date now = Date::now();
        for (const auto& grant : m_deps.policy.grantsForWorkflow(workflowID)) {
            if (grant.isActive(now)) {
                m_deps.policy.revoke(grant.id);
                withdrawn = true;
            }
        }
    } catch (const std::exception& error) {
        logger().error("grants of workflow {} were not revoked: {}", workflowID, error.what());
    }
    try {
        withdrawn = m_deps.store.remove(AcceptedPermissions::collection, workflowID) || withdrawn;
    } catch (const std::exception& error) {
        logger().error("acceptance of {} was not removed: {}", workflowID, error.what());
    }
    return withdrawn;
}

void WorkflowService::requireAcceptance(const workflow::WorkflowDocument& document,
                                        const JSONValue::Object& parameters) {
    const auto declared = capabilities(document, parameters);
    // Nothing declared: there is nothing to accept.
    if (declared.empty())
        return;
    if (!acceptanceStands(document.metadata.id, digest(declared)))
        throw RunError::invalid(permissionsNotAcceptedText);
}

} // namespace tarq::services
