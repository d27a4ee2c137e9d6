#pragma once

#include "services/ProviderHub.h"

#include "core/AgentTypes.h"
#include "core/ModelTypes.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QShortcut;
class QToolButton;
class QVBoxLayout;

namespace tarq::ui {
class AppModel;
class BudgetEditor;
class FilePanels;
class IntField;
class PrimaryButton;
class SecondaryButton;
class ThemedLabel;
} // namespace tarq::ui

namespace tarq::features::agents {

class AgentEvaluationCard;
class AgentsModel;
class ToolsCard;

// Each vendor's catalogue as the provider hub answered it, with the reason
// when the live list was not available.
using Catalogs = std::map<ProviderID, services::ModelCatalogue>;

// The editor of one agent profile beside the list: identity, model, tools,
// limits and (once stored) evaluation cards in a scrolling column, and the
// footer with Delete, Duplicate, Try, Revert or Discard and Save. Every edit
// goes into the model's draft; the controls follow the draft in place. The
// screen makes a new editor whenever the draft's id changes. `draft` is the
// copy the editor was made with: it decides built-in and new, and is shown
// when the model holds no draft. Ctrl+S saves while Save is enabled; Tab
// walks the controls top to bottom. Main thread only.
class AgentEditor : public QWidget {
    Q_OBJECT
public:
    AgentEditor(ui::AppModel& app, AgentsModel& model, AgentProfile draft, const Catalogs& catalogs,
                std::set<std::string> initialExpanded, ui::FilePanels& panels,
                std::function<void()> onDelete, QWidget* parent = nullptr);

    const AgentProfile& copy() const noexcept { return m_copy; }
    bool isNew() const;
    void setCatalogs(const Catalogs& catalogs);
    QMenu* modelMenu() const noexcept { return m_menu; }
    ToolsCard* toolsCard() const noexcept { return m_tools; }
    // The controls Tab visits, as they stand top to bottom and left to right.
    std::vector<QWidget*> tabStops() const;

protected:
    // Tab follows tabStops(): rows made later (an expanded family, the
    // evaluation card, a new check) take their place on the page, not at the
    // end of the focus chain.
    bool focusNextPrevChild(bool next) override;

private:
    // The profile the controls show: the model's draft, else the copy.
    const AgentProfile& shown() const;
    void edit(const std::function<void(AgentProfile&)>& change);
    QWidget* identityCard();
    QWidget* modelCard();
    QWidget* limitsCard();
    QWidget* footer();
    void rebuildModelMenu();
    void refresh();
    void refreshFooter();
    void refreshEvaluation();
    void refreshError();

    ui::AppModel& m_app;
    AgentsModel& m_model;
    AgentProfile m_copy;
    Catalogs m_catalogs;
    std::set<std::string> m_initialExpanded;
    ui::FilePanels& m_panels;
    std::function<void()> m_onDelete;

    QVBoxLayout* m_column = nullptr;
    QVBoxLayout* m_errorSlot = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_role = nullptr;
    QPlainTextEdit* m_instructions = nullptr;
    QVBoxLayout* m_problems = nullptr;
    std::vector<std::string> m_shownProblems;
    QWidget* m_defaultModel = nullptr;
    QWidget* m_chosenModel = nullptr;
    QHBoxLayout* m_modelFace = nullptr;
    ui::ThemedLabel* m_defaultCaption = nullptr;
    QToolButton* m_change = nullptr;
    QMenu* m_menu = nullptr;
    QWidget* m_noProviders = nullptr;
    ToolsCard* m_tools = nullptr;
    ui::BudgetEditor* m_budget = nullptr;
    ui::IntField* m_concurrency = nullptr;
    std::vector<std::pair<std::string, QCheckBox*>> m_scopes;
    QVBoxLayout* m_evaluationSlot = nullptr;
    QPointer<AgentEvaluationCard> m_evaluation;
    ui::SecondaryButton* m_delete = nullptr;
    ui::SecondaryButton* m_duplicate = nullptr;
    ui::SecondaryButton* m_try = nullptr;
    ui::ThemedLabel* m_unsaved = nullptr;
    ui::SecondaryButton* m_revert = nullptr;
    ui::PrimaryButton* m_save = nullptr;
    QShortcut* m_saveShortcut = nullptr;
};

} // namespace tarq::features::agents
