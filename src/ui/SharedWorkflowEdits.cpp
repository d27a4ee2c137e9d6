#include "ui/SharedWorkflowEdits.h"

#include "ui/AppModel.h"

#include <algorithm>
#include <utility>

namespace tarq::ui {

SharedWorkflowEdits::SharedWorkflowEdits(QObject* parent) : QObject(parent) {}

void SharedWorkflowEdits::announceSaved(Studio by, const std::string& workflowID,
                                        std::int64_t version) {
    Q_EMIT saved(by, workflowID, version);
}

void SharedWorkflowEdits::setCodeUnsaved(std::optional<std::string> workflowID) {
    if (workflowID == m_codeUnsaved)
        return;
    m_codeUnsaved = std::move(workflowID);
    Q_EMIT codeUnsavedChanged();
}

void SharedWorkflowEdits::setStudioUnsaved(std::function<std::vector<std::string>()> list) {
    m_studioUnsaved = std::move(list);
}

std::vector<std::string> SharedWorkflowEdits::unsavedWorkflowIDs() const {
    std::vector<std::string> ids = m_studioUnsaved ? m_studioUnsaved() : std::vector<std::string>{};
    if (m_codeUnsaved && std::ranges::find(ids, *m_codeUnsaved) == ids.end())
        ids.push_back(*m_codeUnsaved);
    return ids;
}

void SharedWorkflowEdits::announceImported(const std::vector<std::string>& workflowIDs) {
    if (workflowIDs.empty())
        return;
    m_imported.insert(workflowIDs.begin(), workflowIDs.end());
    Q_EMIT importedChanged();
}

void SharedWorkflowEdits::forgetImported(const std::string& workflowID) {
    if (m_imported.erase(workflowID) > 0)
        Q_EMIT importedChanged();
}

SharedWorkflowEdits& sharedWorkflowEditsFor(AppModel& app) {
    constexpr auto name = "ui.sharedWorkflowEdits";
    if (auto* existing = app.findChild<SharedWorkflowEdits*>(name, Qt::FindDirectChildrenOnly))
        return *existing;
    auto* edits = new SharedWorkflowEdits(&app);
    edits->setObjectName(name);
    return *edits;
}

} // namespace tarq::ui
