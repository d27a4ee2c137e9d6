#pragma once

#include "persistence/Database.h"
#include "persistence/WorkflowRow.h"

#include "core/Date.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarq::persistence {

// What one save of a workflow document brings.
struct WorkflowSave {
    std::string workflowID;
    std::string name;
    std::string source;
    std::string format; // "yaml" or "json"
    std::string note;
    // The version the source was edited from; when set, a save over any other
    // writes nothing (see WorkflowTable::save).
    std::optional<std::int64_t> seenVersion;
};


// The statements of the workflows and workflow_versions tables, shared by the
// store's workflow operations and the bundle import, which runs them inside its
// own transaction. Borrows the connection; throws SQLiteError and the
// StoreError cases named below; publishes nothing.
class WorkflowTable {
public:
    explicit WorkflowTable(Database& db) : m_db(db) {}

    // Throws StoreError::InvalidArgument for an empty id or a format other than
    // exactly "yaml" or "json"; nothing is read or written then.
    static void checkSave(const WorkflowSave& save);
    static bool isKnownFormat(const std::string& format);

    // In one transaction (or the caller's): creates the workflow at version 1,
    // adds the version after the highest when source or format differ from the
    // current version's, or else renames when the name changed. Gives the
    // version the workflow stands at. Every time written is `now`. With a
    // seen version other than the current one, a source that differs from the
    // current version's writes nothing and gives the current version as the
    // error; a workflow that no longer exists is created again.
    std::expected<std::int64_t, UnseenVersion> save(const WorkflowSave& save, Date now);
    // In one transaction (or the caller's): creates the workflow at version 1
    // and gives true, or writes nothing and gives false when the id is taken.
    bool create(const WorkflowSave& save, Date now);
    void insertVersion(const WorkflowVersionRow& row);
    // Inserts a workflow row as it stands (the import of a new workflow).
    void insertRow(const WorkflowRow& row);
    std::optional<WorkflowRow> find(const std::string& id);
    // Throws StoreError::NotFound for an unknown workflow or version.
    void publish(const std::string& workflowID, std::optional<std::int64_t> version, Date now);
    std::vector<WorkflowRow> all();
    std::vector<WorkflowVersionRow> versions(const std::string& workflowID);
    std::optional<WorkflowVersionRow> version(const std::string& workflowID,
                                              std::optional<std::int64_t> version);
    bool remove(const std::string& id);

private:
    // The workflow row at version 1 and that version.
    void insertFirst(const WorkflowSave& save, Date now);

    Database& m_db; // required; outlives the table
};

} // namespace tarq::persistence
