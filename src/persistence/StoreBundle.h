#pragma once

#include "persistence/WorkflowRow.h"

#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"

#include <cstdint>
#include <functional>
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

    bool operator==(const BundleSummary&) const = default;
};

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
