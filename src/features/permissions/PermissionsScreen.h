#pragma once

#include "features/permissions/PermissionsModel.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

namespace tarq::services {
class TARQServices;
}
namespace tarq::ui {
class AppModel;
class AuditList;
class FilePanels;
class LazyRowList;
class ManageTabBar;
class SecondaryButton;
} // namespace tarq::ui

namespace tarq::features::permissions {

class AddGrantForm;
class GrantListModel;
template <class Button> class BusyButton;

// The screen's tabs; the raw values name the tab bar's tabs
// ("permissions.tab.macOS" …).
enum class PermissionsTab { macOS, grants, approval, audit };
QString rawValue(PermissionsTab tab);

// The Permissions section: what TARQ may do on this computer, who allowed it
// and how to take it back. A header with the emergency stop, the tab bar
// (the grants tab counts the active grants) and the chosen tab: the desktop
// permissions, the grants, how approval works, the audit trail. Every tab
// shows three placeholder lines until the model has loaded. The stored data
// is read again on each revision of the application state, the statuses
// whenever the application becomes active. Main thread only.
class PermissionsScreen : public QWidget {
    Q_OBJECT
public:
    PermissionsScreen(ui::AppModel& app, PermissionsServices services,
                      std::shared_ptr<ui::FilePanels> panels, PermissionsTab tab = PermissionsTab::macOS,
                      bool showAddForm = false, QWidget* parent = nullptr);
    ~PermissionsScreen() override;

    PermissionsModel& model() noexcept { return *m_model; }
    PermissionsTab tab() const noexcept { return m_tab; }
    void setTab(PermissionsTab tab);
    bool showsAddForm() const noexcept { return m_form != nullptr; }
    void setShowAddForm(bool shown);
    // The grant list, for tests: rows are group headers, grants and gaps.
    ui::LazyRowList* grantList() const noexcept { return m_grantList; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeSkeleton();
    QWidget* makeGrantsTab();
    QWidget* makeApprovalTab();
    QWidget* makeAuditTab();
    void rebuildDesktopTab();
    void scheduleDesktopRebuild();
    void syncContent();
    void syncGrants();
    void syncStopping();
    void syncApproval();
    void confirmStop();
    void revoke(const PermissionGrant& grant);
    void revokeOne(const std::string& id);
    void confirmRevokeAll();

    ui::AppModel& m_app;
    std::unique_ptr<PermissionsModel> m_model;
    std::shared_ptr<ui::FilePanels> m_panels;
    PermissionsTab m_tab;
    bool m_loadStarted = false;
    bool m_desktopRebuildQueued = false;

    ui::ManageTabBar* m_tabs;
    QStackedWidget* m_pages;
    QWidget* m_skeleton;
    QWidget* m_desktopTab;
    QWidget* m_desktopContent = nullptr;
    QWidget* m_grantsTab;
    QWidget* m_approvalTab;
    QWidget* m_auditTab;
    std::vector<BusyButton<ui::SecondaryButton>*> m_stopButtons;

    // Grants tab.
    QLineEdit* m_search = nullptr;
    QCheckBox* m_activeOnly = nullptr;
    ui::SecondaryButton* m_addGrant = nullptr;
    ui::SecondaryButton* m_revokeAll = nullptr;
    QVBoxLayout* m_formSlot = nullptr;
    AddGrantForm* m_form = nullptr;
    QWidget* m_grantPages = nullptr;
    QWidget* m_noGrant = nullptr;
    QWidget* m_noActive = nullptr;
    QWidget* m_noMatch = nullptr;
    std::unique_ptr<GrantListModel> m_grantRows;
    ui::LazyRowList* m_grantList = nullptr;

    // Approval and audit tabs.
    QWidget* m_modeSlot = nullptr; // the pill and explanation of the default mode
    QLabel* m_runCount = nullptr;
    ui::AuditList* m_audit = nullptr;
};

// The section's widget for the main window, over the services container.
// `panels` null: Qt's own dialogs.
QWidget* makePermissionsSection(ui::AppModel& app, services::TARQServices& services,
                                std::shared_ptr<ui::FilePanels> panels, QWidget* parent = nullptr);

} // namespace tarq::features::permissions
