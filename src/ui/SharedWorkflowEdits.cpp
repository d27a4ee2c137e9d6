#include "ui/SharedWorkflowEdits.h"

#include "ui/AppModel.h"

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

SharedWorkflowEdits& sharedWorkflowEditsFor(AppModel& app) {
    constexpr auto name = "ui.sharedWorkflowEdits";
    if (auto* existing = app.findChild<SharedWorkflowEdits*>(name, Qt::FindDirectChildrenOnly))
        return *existing;
    auto* edits = new SharedWorkflowEdits(&app);
    edits->setObjectName(name);
    return *edits;
}

} // namespace tarq::ui
