#pragma once

#include "features/workflow/inspector/TriggersSection.h"

#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QToolButton;
class QVBoxLayout;

namespace tarq::features::workflow {

// The settings pane's run parameters: a card per parameter (name, type,
// default, description, required) and "Add parameter". Cards belong to
// positions: a document change updates them in place, an added parameter
// adds a card and a removed one drops the last card, so text typed in one
// card survives an edit of another; each card's fields name their place by
// its parameter's name (kFieldPlace), so that what the pane keeps of their
// text follows the parameter. Adding, removing and retyping are
// pane-level actions whose refusal goes to `report`. Main thread only.
class ParametersSection : public QWidget {
    Q_OBJECT
public:
    using Update = TriggersSection::Update;
    using Report = std::function<void(const Refusal&)>;

    ParametersSection(Update update, Report report, QWidget* parent = nullptr);

    void setParameters(const std::vector<tarq::workflow::WorkflowParameter>& parameters);

private:
    struct Card {
        QWidget* frame;
        CommitField* name;
        QComboBox* type;
        QToolButton* remove;
        CommitField* defaultValue;
        CommitField* description;
        CommitToggle* required;
    };
    Card makeCard(std::size_t index);
    void show(Card& card, const tarq::workflow::WorkflowParameter& parameter);
    void act(const std::function<SettingsCommit::Refusal(tarq::workflow::WorkflowDocument&)>& edit);
    Refusal edit(std::size_t index,
                 const std::function<SettingsCommit::Refusal(tarq::workflow::WorkflowDocument&)>& commit);

    Update m_update;
    Report m_report;
    std::vector<tarq::workflow::WorkflowParameter> m_parameters;
    std::vector<Card> m_cards;
    QWidget* m_empty;
    QVBoxLayout* m_list;
};

} // namespace tarq::features::workflow
