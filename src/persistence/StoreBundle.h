#pragma once

#include "persistence/WorkflowRow.h"

#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"

#include <cstdint>
#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::persistence {

// The export and import file of workflows and settings: one JSON object with
// the keys below, dates as seconds since 2001-01-01 UTC.
struct StoreBundle {
    static constexpr std::string_view formatIdentifier = "tarqapp.automation.bundle";
    static constexpr std::int64_t currentVersion = 1;
    // The name the file is offered under.
    static constexpr std::string_view suggestedFileName = "tarq-workflows-and-settings.json";

    struct Workflow {
        WorkflowRow row;
        std::vector<WorkflowVersionRow> versions; // ascending in an exported file
        bool operator==(const Workflow&) const = default;
    };
    struct Document {
        std::string collection;
        std::string id;
        Date createdAt;
        Date updatedAt;
        JSONValue value;
        bool operator==(const Document&) const = default;
    };

    std::string format;
    std::int64_t version = 0;
    Date exportedAt;
    std::vector<Workflow> workflows; // ascending by id in an exported file
    std::vector<Document> documents; // ascending by collection, then id

    bool operator==(const StoreBundle&) const = default;
};
TARQ_CODABLE(StoreBundle::Workflow, row, versions);
TARQ_CODABLE(StoreBundle::Document, collection, id, createdAt, updatedAt, value);
TARQ_CODABLE(StoreBundle, format, version, exportedAt, workflows, documents);

// An existing workflow to which an import gives the bundle's text as a new
// version, or only the bundle's name.
struct WorkflowChange {
    std::string id;
    std::string name;                      // the bundle's
    std::optional<std::string> formerName; // when the bundle renames it
    bool newVersion = false;               // false: renamed only
    bool operator==(const WorkflowChange&) const = default;
};

// The place of one document.
struct DocumentKey {
    std::string collection;
    std::string id;
    auto operator<=>(const DocumentKey&) const = default;
};

// What an import would change here, read before anything is written.
struct BundlePreview {
    std::vector<WorkflowChange> changedWorkflows; // in bundle order
    std::vector<std::string> newWorkflows;        // ids, in bundle order
    // Names of the stored workflows the bundle holds as they are (same name,
    // same current text), in bundle order: matched, and left as they were.
    std::vector<std::string> unchangedWorkflows;
    // Stored documents whose content the bundle's replaces, and documents it
    // adds; ascending. Documents the bundle holds as stored are in neither.
    std::vector<DocumentKey> replacedDocuments;
    std::vector<DocumentKey> addedDocuments;
    // Schedules new to this store that are on in the bundle and arrive off.
    std::int64_t schedulesSwitchedOff = 0;

    bool changesNothing() const {
        return changedWorkflows.empty() && newWorkflows.empty() && replacedDocuments.empty() &&
               addedDocuments.empty();
    }
    bool operator==(const BundlePreview&) const = default;
};

// An imported workflow that does not pass the checks: its name, and the
// first error as "line 4: a cycle" (empty when the checks name none).
struct InvalidWorkflow {
    std::string name;
    std::string problem;
    bool operator==(const InvalidWorkflow&) const = default;
};

// What an export wrote or an import brought in.
struct BundleSummary {
    std::int64_t workflows = 0;
    // Export: versions written. Import: versions of new workflows, plus one for
    // each existing workflow whose current version changed.
    std::int64_t workflowVersions = 0;
    std::int64_t documents = 0;
    // Collections left out, ascending: on export those that held a document;
    // on import those met in the file.
    std::vector<std::string> excludedCollections;
    std::int64_t redactedValues = 0; // strings the redactor changed; 0 after an import
    // Import only: what it changed here, as previewBundle had it.
    BundlePreview changes;
    // Import only, filled by the workflow service after the commit: the
    // imported workflows that do not pass its checks, how many it could not
    // check (the store did not answer), and the database copy written just
    // before the import.
    std::vector<InvalidWorkflow> invalidWorkflows;
    std::int64_t uncheckedWorkflows = 0;
    std::optional<std::string> backupFile;

    bool operator==(const BundleSummary&) const = default;
};

// A bundle file read and checked (its versions ascending), with what
// importing it would change here as planned against the store at that
// moment. `basis` fingerprints the stored state the plan replaces (the
// preview, the name and current version of each stored workflow it touches,
// the stored content of each document it replaces, a schedule's own switch
// and firing record aside), so an import can tell whether the store moved
// since. Copies share the bundle.
struct PreparedImport {
    std::shared_ptr<const StoreBundle> bundle;
    bool overwriteDocuments = true;
    BundlePreview preview;
    std::string basis;
};

// How far an import has got. `copying`: the database backup made before it;
// `writing`: `done` of `total` entries (workflows and documents) written, and
// a stop still undoes them all; `checking`: committed, `done` of `total`
// arrived workflows checked.
struct ImportProgress {
    enum class Stage { copying, writing, checking };
    Stage stage = Stage::writing;
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool operator==(const ImportProgress&) const = default;
};
// Called on the importing thread, often; must be cheap and must not throw.
using ImportProgressCallback = std::function<void(const ImportProgress&)>;

struct MadeBundle {
    StoreBundle bundle;
    BundleSummary summary;
};

// Replaces the secrets it recognises in one text: the shared redactor in the
// application. Must be callable from the thread that exports.
using TextRedaction = std::function<std::string(std::string_view)>;

// A collection whose name, lower-cased, contains "secret", "credential",
// "grant", "keychain", "token", "password", "apikey" or "api_key". Never
// exported, never imported.
bool isSensitiveCollection(std::string_view collection);

// State that belongs to this computer's own runs and reviews: permission
// acceptances, the schedule queue and run checkpoints with their changes. A file from elsewhere
// must not bring it in, and it is not written out either.
bool isLocalStateCollection(std::string_view collection);

// A text with secrets replaced by `redact`, leaving template and expression
// texts ("{{ name }}", "${{ steps.x.output }}", "${ x }", each on one line)
// exactly as they were. Adds 1 to `count` when the text changed.
std::string scrubText(std::string_view text, std::int64_t& count, const TextRedaction& redact);
// Every string inside `value` scrubbed; object keys are never changed.
JSONValue scrubValue(const JSONValue& value, std::int64_t& count, const TextRedaction& redact);

} // namespace tarq::persistence
