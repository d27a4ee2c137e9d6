// Workflows and their numbered versions.
#include "persistence/TARQStore.h"

#include "persistence/WorkflowTable.h"

namespace tarq::persistence {

std::int64_t TARQStore::saveWorkflowVersion(const std::string& workflowID, const std::string& name,
                                            const std::string& source, const std::string& format,
                                            const std::string& note) {
    // Without a seen version nothing is refused.
    return *saveWorkflowVersion(workflowID, name, source, format, note, std::nullopt);
}

std::expected<std::int64_t, UnseenVersion>
TARQStore::saveWorkflowVersion(const std::string& workflowID, const std::string& name,
                               const std::string& source, const std::string& format,
                               const std::string& note, std::optional<std::int64_t> seenVersion) {
    const WorkflowSave save{workflowID, name, source, format, note, seenVersion};
    WorkflowTable::checkSave(save);
    const Date time = now();
    const auto version =
        withDatabase([&](Database& db) { return WorkflowTable(db).save(save, time); });
    if (version)
        m_hub.publish(StoreChange::workflow(workflowID));
    return version;
}

bool TARQStore::createWorkflow(const std::string& workflowID, const std::string& name,
                               const std::string& source, const std::string& format,
                               const std::string& note) {
    const WorkflowSave save{workflowID, name, source, format, note};
    WorkflowTable::checkSave(save);
    const Date time = now();
    const bool created =
        withDatabase([&](Database& db) { return WorkflowTable(db).create(save, time); });
    if (created)
        m_hub.publish(StoreChange::workflow(workflowID));
    return created;
}

void TARQStore::insertVersion(const WorkflowVersionRow& row) {
    withDatabase([&](Database& db) { WorkflowTable(db).insertVersion(row); });
}

std::optional<WorkflowRow> TARQStore::workflow(const std::string& id) {
    return withReader([&](Database& db) { return WorkflowTable(db).find(id); });
}

void TARQStore::publish(const std::string& workflowID, std::optional<std::int64_t> version) {
    const Date time = now();
    withDatabase([&](Database& db) { WorkflowTable(db).publish(workflowID, version, time); });
    m_hub.publish(StoreChange::workflow(workflowID));
}

std::vector<WorkflowRow> TARQStore::workflows() {
    return withReader([](Database& db) { return WorkflowTable(db).all(); });
}

std::vector<WorkflowVersionRow> TARQStore::workflowVersions(const std::string& workflowID) {
    return withReader([&](Database& db) { return WorkflowTable(db).versions(workflowID); });
}

std::optional<WorkflowVersionRow> TARQStore::workflowVersion(const std::string& workflowID,
                                                             std::optional<std::int64_t> version) {
    return withReader(
        [&](Database& db) { return WorkflowTable(db).version(workflowID, version); });
}

std::optional<std::string> TARQStore::workflowSource(const std::string& workflowID,
                                                     std::optional<std::int64_t> version) {
    auto found = workflowVersion(workflowID, version);
    if (!found)
        return std::nullopt;
    return std::move(found->source);
}

bool TARQStore::deleteWorkflow(const std::string& id) {
    const bool removed = withDatabase([&](Database& db) { return WorkflowTable(db).remove(id); });
    if (removed)
        m_hub.publish(StoreChange::workflow(id));
    return removed;
}

} // namespace tarq::persistence
