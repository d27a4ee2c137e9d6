#pragma once

#include "core/Coding.h"
#include "core/Date.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarq::persistence {

// One stored workflow: its name and which of its versions are current and
// published. Identified by `id`. JSON keys are the field names;
// "publishedVersion" is left out when there is none.
struct WorkflowRow {
    std::string id;
    std::string name;
    std::int64_t currentVersion = 0; // the version the latest content-changing save added
    std::optional<std::int64_t> publishedVersion;
    Date updatedAt; // latest save, rename or publish
    Date createdAt; // first save

    bool operator==(const WorkflowRow&) const = default;
};
TARQ_CODABLE(WorkflowRow, id, name, currentVersion, publishedVersion, updatedAt, createdAt);

// One immutable version of a workflow's document text. Every key is written
// and required, the note included (empty when none).
struct WorkflowVersionRow {
    std::string workflowID;
    std::int64_t version = 0; // 1, 2, 3 ... within the workflow
    std::string source;       // the document text exactly as saved
    std::string format;       // "yaml" or "json"
    std::string note;
    Date createdAt;

    // workflowID + "@" + version: its identity in lists; not written to JSON.
    std::string id() const { return workflowID + "@" + std::to_string(version); }

    bool operator==(const WorkflowVersionRow&) const = default;
};
TARQ_CODABLE(WorkflowVersionRow, workflowID, version, source, format, note, createdAt);

// A save refused because the workflow stands at a version its writer has not seen.
struct UnseenVersion {
    std::int64_t stored = 0; // the version the workflow stands at
    bool operator==(const UnseenVersion&) const = default;
};

} // namespace tarq::persistence
