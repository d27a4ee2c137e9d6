#pragma once

#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/inspector/FormControls.h"
#include "features/workflow/inspector/ParametersSection.h"
#include "features/workflow/inspector/TriggersSection.h"
#include "features/workflow/inspector/WorkflowSettingsCommits.h"

#include <QWidget>

#include <map>

class QLabel;

namespace tarq::features::workflow {

// The studio inspector's form for what in the open document is not a step:
// its name, description and tags, its triggers with their next runs, its run
// parameters, the permissions it declares and its budget. Every change goes through the model's updateDocument, which
// validates a copy and adopts it with undo or returns the refusal the field
// then shows. On a document change (undo, another editor) each control takes
// the new value in place. Main thread; the model outlives the pane.
class WorkflowSettingsPane : public QWidget {
    Q_OBJECT
public:
    explicit WorkflowSettingsPane(WorkflowStudioModel& model, QWidget* parent = nullptr);
    ~WorkflowSettingsPane() override;

    // Runs a commit on the open document through the model: the commit's
    // own refusal, the model's, or none when applied or unchanged.
    Refusal update(const std::function<SettingsCommit::Refusal(tarq::workflow::WorkflowDocument&)>&
                       commit);
    TriggersSection& triggers() const noexcept { return *m_triggers; }

private:
    void refresh();
    // The warning under the name while another stored workflow has it too.
    void showSharedName();

    WorkflowStudioModel& m_model;
    QLabel* m_identifier = nullptr;
    CommitField* m_name = nullptr;
    QLabel* m_sharedName = nullptr;
    CommitField* m_description = nullptr;
    CommitField* m_tags = nullptr;
    TriggersSection* m_triggers = nullptr;
    ParametersSection* m_parameters = nullptr;
    std::map<SettingsCommit::PermissionList, LinesField*> m_lists;
    std::map<SettingsCommit::PermissionSwitch, CommitToggle*> m_switches;
    std::map<SettingsCommit::BudgetField, NumberField*> m_budget;
};

} // namespace tarq::features::workflow
