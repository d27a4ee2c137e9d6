#pragma once

#include "features/skills/DraftCard.h"
#include "features/skills/SkillsModel.h"

#include "ui/ConfirmDialog.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tarq::ui {
class AppModel;
class FilePanels;
class ManageTabBar;
class SecondaryButton;
} // namespace tarq::ui

namespace tarq::features::skills {

class SkillAuthoringForm;
class ToolCatalog;

enum class SkillsTab { installed, drafts, catalog, author };
std::string_view rawValue(SkillsTab tab);

// The Skills section: a header with "Import a skill folder…" and "New
// skill", tabs for the installed skills, the drafts to review, the catalogue
// of every registered tool and the authoring form, the banner of the model's
// last action, and the three confirmations (the install sheet, uninstall,
// discard). The model reloads whenever the page is shown. The search and the
// picked tool last as long as the screen; what was typed in the form lasts as
// long as the application state it is kept on (keepFormOn), else as the screen. Shows
// the model's state and forwards the person's choices. Main thread only.
class SkillsView : public QWidget {
    Q_OBJECT
public:
    // `panels` for the folder picker; Qt's own when null.
    SkillsView(services::TARQServices& services, SkillsTab tab = SkillsTab::installed,
               std::optional<std::string> selectTool = std::nullopt, std::shared_ptr<ui::FilePanels> panels = nullptr,
               QWidget* parent = nullptr);

    SkillsModel& model() noexcept { return *m_model; }
    SkillsTab tab() const noexcept { return m_tab; }
    void setTab(SkillsTab tab);
    ToolCatalog& catalog() noexcept { return *m_catalog; }
    SkillAuthoringForm& author() noexcept { return *m_author; }
    // The open confirmations, if any.
    InstallConfirmation* installSheet() const { return m_installSheet; }
    ui::ConfirmDialog* uninstallDialog() const { return m_uninstallDialog; }
    ui::ConfirmDialog* discardDialog() const { return m_discardDialog; }

    // The flows behind the header, the cards and the form.
    void importFolder();
    void propose();
    void askToInstall(const SkillDraft& draft);
    void askToUninstall(const InstalledSkill& skill);
    void askToDiscard(const SkillDraft& draft);
    // Keeps the authoring form on `app` across section switches, and tells a
    // Quit about what it holds that was not proposed.
    void keepFormOn(ui::AppModel& app);
    ~SkillsView() override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QScrollArea* scrollPage(const char* name, QVBoxLayout** column);
    void showContent();
    void showCounts();
    void showMessage();
    void showBusy();
    void rebuildInstalled();
    void rebuildDrafts();

    services::TARQServices& m_services;
    std::shared_ptr<ui::FilePanels> m_panels;
    SkillsModel* m_model;
    SkillsTab m_tab;
    ui::SecondaryButton* m_import = nullptr;
    ui::ManageTabBar* m_tabs = nullptr;
    QVBoxLayout* m_bannerSlot = nullptr;
    QStackedWidget* m_content = nullptr;
    QScrollArea* m_installedPage = nullptr;
    QVBoxLayout* m_installedColumn = nullptr;
    QScrollArea* m_draftsPage = nullptr;
    QVBoxLayout* m_draftsColumn = nullptr;
    ToolCatalog* m_catalog = nullptr;
    SkillAuthoringForm* m_author = nullptr;
    std::map<std::string, bool> m_sourceShown; // by draft id; unfolded unless folded here
    QPointer<InstallConfirmation> m_installSheet;
    QPointer<ui::ConfirmDialog> m_uninstallDialog;
    QPointer<ui::ConfirmDialog> m_discardDialog;
    QPointer<QObject> m_kept; // the form kept on the application state, if any
};

// The section for the main window.
QWidget* makeSkillsSection(ui::AppModel& app, services::TARQServices& services,
                           std::shared_ptr<ui::FilePanels> panels, QWidget* parent = nullptr);

} // namespace tarq::features::skills
