#pragma once

#include "features/agents/AgentEditor.h"
#include "features/agents/AgentsModel.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tarq::ui {
class AppModel;
class FilePanels;
class ManageTabBar;
} // namespace tarq::ui

namespace tarq::features::agents {

// The two tabs of the Agents section.
enum class AgentsTab { profiles, memory };

// One profile in the list: name with its pills, role and model. Clicking it
// selects the profile (not the unsaved draft's row). Read by assistive
// technologies with the selected state while selected. Main thread only.
class ProfileRow : public QAbstractButton {
    Q_OBJECT
public:
    ProfileRow(const AgentProfile& profile, bool selected, bool unsaved, QWidget* parent = nullptr);
    bool isSelected() const noexcept { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_selected;
};

// The Agents section: "New agent", the Profiles tab (the list beside the
// editor of the selected profile) and the Memory tab (what agents remember).
// Where the list and the editor do not fit side by side, the editor shows
// alone with "All agents" above it ("agents.back"), which shows the list alone
// until a profile is chosen or made.
// Makes its model when first shown, reloads it on every revision of the
// application state, fetches each configured provider's model catalogue
// once, one provider at a time, and asks before a profile is deleted. Main
// thread only.
class AgentsView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        AgentsTab tab = AgentsTab::profiles;
        std::optional<std::string> selectAgentNamed; // applied once, after the first load
        std::set<std::string> expandedFamilies;      // expanded in every editor
        std::stop_token evaluationStop;              // ends the evaluations the view starts
        // Borrowed, outlives the view: a model that keeps its draft when the
        // view goes. Null: the view makes its own when first shown.
        AgentsModel* model = nullptr;
    };
    // `app`, `services` outlive the view; `panels` null: the desktop's dialogs.
    AgentsView(ui::AppModel& app, services::TARQServices& services,
               std::shared_ptr<ui::FilePanels> panels, Options options, QWidget* parent = nullptr);
    AgentsView(ui::AppModel& app, services::TARQServices& services,
               std::shared_ptr<ui::FilePanels> panels = nullptr, QWidget* parent = nullptr);

    // Null until the view is first shown.
    AgentsModel* model() const noexcept { return m_model; }
    AgentsTab tab() const noexcept { return m_tab; }
    void setTab(AgentsTab tab);
    void newAgent();
    AgentEditor* editor() const { return m_editor; }
    const Catalogs& catalogs() const noexcept { return m_catalogs; }
    // Asks, then deletes the profile.
    void confirmDelete(const AgentProfile& profile);
    // Selects a listed profile; unsaved edits of another go only once the
    // person agreed to discard them ("agents.discard").
    void choose(const std::string& id);
    // Whether the list and the editor are too wide to stand side by side.
    bool isFolded() const noexcept { return m_folded; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void start();
    void onRevision();
    void fetchCatalogs();
    void rebuildList();
    void refreshEditor();
    void refreshTabs();
    // Folds or unfolds the list and the editor for the width they have.
    void refreshFold();
    // Runs `proceed` at once over a clean draft, else once the person chose
    // to discard its edits; "Keep editing" drops it.
    void unlessEditsAreKept(std::function<void()> proceed);

    ui::AppModel& m_app;
    services::TARQServices& m_services;
    std::shared_ptr<ui::FilePanels> m_panels;
    Options m_options;
    AgentsTab m_tab;
    AgentsModel* m_model = nullptr;
    Catalogs m_catalogs;
    bool m_fetching = false;

    ui::ManageTabBar* m_tabs = nullptr;
    QStackedWidget* m_pages = nullptr;
    QStackedWidget* m_profilesPage = nullptr; // skeleton, loaded
    QScrollArea* m_list = nullptr;
    QWidget* m_listColumn = nullptr;
    QWidget* m_back = nullptr; // "All agents", over the editor while folded
    bool m_folded = false;
    bool m_listAsked = false; // folded, the person chose to see the list
    QVBoxLayout* m_rows = nullptr;
    QVBoxLayout* m_editorSlot = nullptr;
    QPointer<AgentEditor> m_editor;
    QPointer<QWidget> m_emptyCard;
    QPointer<QWidget> m_discardQuestion;
};

// The agents model of the window's state, made on first use: the draft and
// the selection outlive the section's screen, as the code studio's text does.
AgentsModel& agentsModelFor(ui::AppModel& app, services::TARQServices& services);

// The section for the main window.
QWidget* makeAgentsSection(ui::AppModel& app, services::TARQServices& services,
                           std::shared_ptr<ui::FilePanels> panels, QWidget* parent = nullptr);

} // namespace tarq::features::agents
