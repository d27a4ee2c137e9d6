#pragma once

#include "features/workflow/inspector/FormControls.h"
#include "features/workflow/inspector/WorkflowSettingsCommits.h"

#include "core/Date.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tarq::features::workflow {

// The settings pane's triggers: a card per trigger with the fields of its
// kind and, for time-based kinds, its next three runs; the "Add trigger"
// menu; the pane's error line. Cards are rebuilt only when a trigger's place
// or kind changes; otherwise their fields take new values in place. Main
// thread only.
class TriggersSection : public QWidget {
    Q_OBJECT
public:
    using Update = std::function<Refusal(
        const std::function<SettingsCommit::Refusal(tarq::workflow::WorkflowDocument&)>&)>;

    TriggersSection(Update update, QWidget* parent = nullptr);

    void setTriggers(const std::vector<tarq::workflow::WorkflowTrigger>& triggers);
    // The pane-level refusal of an add or remove.
    void setError(const Refusal& error);
    // The clock of the previews (tests pin it).
    void setClock(std::function<Date()> clock);

private:
    QWidget* makeCard(std::size_t index, const tarq::workflow::WorkflowTrigger& trigger);
    QWidget* makePreview(QWidget* parent);
    void showPreview(QLabel* preview, const tarq::workflow::WorkflowTrigger& trigger);
    void act(const std::function<SettingsCommit::Refusal(tarq::workflow::WorkflowDocument&)>& edit);

    Update m_update;
    std::function<Date()> m_clock;
    std::vector<tarq::workflow::WorkflowTrigger> m_triggers;
    std::vector<std::function<void(const tarq::workflow::WorkflowTrigger&)>> m_cardUpdates;
    QLabel* m_empty;
    QVBoxLayout* m_cards;
    QToolButton* m_add;
    QLabel* m_note;
    InlineError* m_error;
};

} // namespace tarq::features::workflow
