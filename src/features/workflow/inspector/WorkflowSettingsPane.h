#pragma once

#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/inspector/FormControls.h"
#include "features/workflow/inspector/ParametersSection.h"
#include "features/workflow/inspector/TriggersSection.h"
#include "features/workflow/inspector/WorkflowSettingsCommits.h"

#include <QWidget>

#include <map>
#include <optional>
#include <string>

class QLabel;

namespace tarq::features::workflow {

// The studio inspector's form for what in the open document is not a step:
// its name, description and tags, its triggers with their next runs, its run
// parameters, the permissions it declares and its budget. Every change goes through the model's updateDocument, which
// validates a copy and adopts it with undo or returns the refusal the field
// then shows. On a document change (undo, another editor) each control takes
// the new value in place, also when another workflow opens. A field of the
// workflow left commits nothing into the one open. What its fields show that
// the document does not hold (refused, or not committed yet) is the model's
// to keep (UntakenKeeper) under that workflow and the field's place, shown
// again only in this workflow's pane; what no field has any longer (a
// removed parameter's) goes. Main thread; the model outlives the pane.
class WorkflowSettingsPane : public QWidget, public UntakenKeeper {
    Q_OBJECT
public:
    explicit WorkflowSettingsPane(WorkflowStudioModel& model, QWidget* parent = nullptr);
    ~WorkflowSettingsPane() override;

    void keepUntaken(CommitField& field, const std::optional<QString>& text,
                     const Refusal& refusal) override;

    // Runs a commit on the open document through the model: the commit's
    // own refusal, the model's, or none when applied or unchanged.
    Refusal update(const std::function<SettingsCommit::Refusal(tarq::workflow::WorkflowDocument&)>&
                       commit);
    TriggersSection& triggers() const noexcept { return *m_triggers; }

private:
    // Whether the workflow of this pane is the one open.
    bool isCurrent() const;
    void refresh();
    // Puts what the model keeps for this workflow's settings back into the
    // fields (`restore`), or keeps what they show now, and lets go of what
    // no field has.
    void showUntaken(bool restore);
    // Keeps what each field shows that the document does not hold, under this pane's workflow.
    void keepPending();
    // The warning under the name while another stored workflow has it too.
    void showSharedName();

    WorkflowStudioModel& m_model;
    // The workflow whose settings the fields show.
    std::optional<std::string> m_workflowID;
    // Set while the fields take the document's values: they report nothing then.
    bool m_quiet = false;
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
