#include "persistence/WorkflowTable.h"

#include "persistence/StoreError.h"

namespace tarq::persistence {

namespace {

const std::string kRowColumns =
    "id, name, current_version, published_version, updated_at, created_at";

WorkflowRow workflowRow(const Row& row) {
    return WorkflowRow{
        .id = row.text(0),
        .name = row.text(1),
        .currentVersion = row.integer(2),
        .publishedVersion =
            row.isNull(3) ? std::nullopt : std::optional<std::int64_t>(row.integer(3)),
        .updatedAt = Date::fromReferenceSeconds(row.real(4)),
        .createdAt = Date::fromReferenceSeconds(row.real(5)),
    };
}

// Columns version, source, format, note, created_at.
auto versionRowOf(const std::string& workflowID) {
    return [&workflowID](const Row& row) {
        return WorkflowVersionRow{
            .workflowID = workflowID,
            .version = row.integer(0),
            .source = row.text(1),
            .format = row.text(2),
            .note = row.text(3),
            .createdAt = Date::fromReferenceSeconds(row.real(4)),
        };
    };
}

} // namespace

bool WorkflowTable::isKnownFormat(const std::string& format) {
    return format == "yaml" || format == "json";
}

void WorkflowTable::checkSave(const WorkflowSave& save) {
    if (save.workflowID.empty())
        throw StoreError::invalidArgument("workflowID cannot be empty");
    if (!isKnownFormat(save.format))
        throw StoreError::invalidArgument("format must be yaml or json (got " + save.format + ")");
}

bool WorkflowTable::create(const WorkflowSave& save, Date now) {
    checkSave(save);
    return m_db.transaction([&] {
        if (find(save.workflowID))
            return false;
        insertFirst(save, now);
        return true;
    });
}

void WorkflowTable::insertFirst(const WorkflowSave& save, Date now) {
    const double time = now.referenceSeconds();
    m_db.run("INSERT INTO workflows(id, name, current_version, published_version, "
             "created_at, updated_at) VALUES(?,?,1,NULL,?,?)",
             {save.workflowID, save.name, time, time});
    insertVersion({save.workflowID, 1, save.source, save.format, save.note, now});
}

std::expected<std::int64_t, UnseenVersion> WorkflowTable::save(const WorkflowSave& save, Date now) {
    checkSave(save);
    const double time = now.referenceSeconds();
    return m_db.transaction([&]() -> std::expected<std::int64_t, UnseenVersion> {
        const auto existing = find(save.workflowID);
        if (!existing) {
            insertFirst(save, now);
            return 1;
        }
        const auto current = version(save.workflowID, existing->currentVersion);
        if (current && current->source == save.source && current->format == save.format) {
            if (existing->name != save.name)
                m_db.run("UPDATE workflows SET name = ?, updated_at = ? WHERE id = ?",
                         {save.name, time, save.workflowID});
            return existing->currentVersion;
        }
        // Checked in the write's own transaction, so a version another
        // connection stored a moment ago is never written over unseen.
        if (save.seenVersion && *save.seenVersion != existing->currentVersion)
            return std::unexpected(UnseenVersion{existing->currentVersion});
        const auto next = m_db.scalarInt(
            "SELECT COALESCE(MAX(version), 0) + 1 FROM workflow_versions WHERE workflow_id = ?",
            {save.workflowID});
        insertVersion({save.workflowID, next, save.source, save.format, save.note, now});
        m_db.run("UPDATE workflows SET name = ?, current_version = ?, updated_at = ? WHERE id = ?",
                 {save.name, next, time, save.workflowID});
        return next;
    });
}

void WorkflowTable::insertVersion(const WorkflowVersionRow& row) {
    m_db.run("INSERT INTO workflow_versions(workflow_id, version, source, format, note, "
             "created_at) VALUES(?,?,?,?,?,?)",
             {row.workflowID, row.version, row.source, row.format, row.note,
              row.createdAt.referenceSeconds()});
}

void WorkflowTable::insertRow(const WorkflowRow& row) {
    m_db.run("INSERT INTO workflows(id, name, current_version, published_version, created_at, "
             "updated_at) VALUES(?,?,?,?,?,?)",
             {row.id, row.name, row.currentVersion, orNull(row.publishedVersion),
              row.createdAt.referenceSeconds(), row.updatedAt.referenceSeconds()});
}

std::optional<WorkflowRow> WorkflowTable::find(const std::string& id) {
    return m_db.queryFirst("SELECT " + kRowColumns + " FROM workflows WHERE id = ?", {id},
                           workflowRow);
}

void WorkflowTable::publish(const std::string& workflowID, std::optional<std::int64_t> version,
                            Date now) {
    m_db.transaction([&] {
        if (!find(workflowID))
            throw StoreError::notFound("Workflow " + workflowID);
        if (version &&
            m_db.scalarInt("SELECT COUNT(*) FROM workflow_versions WHERE workflow_id = ? AND "
                           "version = ?",
                           {workflowID, *version}) != 1)
            throw StoreError::notFound("Version " + std::to_string(*version) + " of workflow " +
                                       workflowID);
        m_db.run("UPDATE workflows SET published_version = ?, updated_at = ? WHERE id = ?",
                 {orNull(version), now.referenceSeconds(), workflowID});
    });
}

std::vector<WorkflowRow> WorkflowTable::all() {
    return m_db.query("SELECT " + kRowColumns + " FROM workflows ORDER BY updated_at DESC, id", {},
                      workflowRow);
}

std::vector<WorkflowVersionRow> WorkflowTable::versions(const std::string& workflowID) {
    return m_db.query("SELECT version, source, format, note, created_at FROM workflow_versions "
                      "WHERE workflow_id = ? ORDER BY version DESC",
                      {workflowID}, versionRowOf(workflowID));
}

std::optional<WorkflowVersionRow> WorkflowTable::version(const std::string& workflowID,
                                                         std::optional<std::int64_t> version) {
    if (version)
        return m_db.queryFirst("SELECT version, source, format, note, created_at FROM "
                               "workflow_versions WHERE workflow_id = ? AND version = ?",
                               {workflowID, *version}, versionRowOf(workflowID));
    return m_db.queryFirst(
        "SELECT v.version, v.source, v.format, v.note, v.created_at FROM workflow_versions v\n"
        "JOIN workflows w ON w.id = v.workflow_id AND w.current_version = v.version "
        "WHERE v.workflow_id = ?",
        {workflowID}, versionRowOf(workflowID));
}

bool WorkflowTable::remove(const std::string& id) {
    return m_db.run("DELETE FROM workflows WHERE id = ?", {id}) > 0;
}

} // namespace tarq::persistence
