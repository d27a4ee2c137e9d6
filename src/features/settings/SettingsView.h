#pragma once

#include "features/settings/SettingsTab.h"

#include "ui/manage/BackgroundAgentControl.h"

#include "core/ProviderID.h"

#include <QAbstractButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace tarq::services {
class TARQServices;
}
namespace tarq::ui {
class AppModel;
class FilePanels;
} // namespace tarq::ui

namespace tarq::features::settings {

// What the settings panes reach: the shared state, the services container
// (provider hub, store, audit log, memory), the shell's switch of the
// background agent (empty: the switch is disabled) and the file pickers
// (null: Qt's dialogs). All outlive the screen.
struct SettingsServices {
    ui::AppModel& app;
    services::TARQServices& services;
    ui::BackgroundAgentControl backgroundAgent;
    std::shared_ptr<ui::FilePanels> panels;
};

// One row of the sidebar: symbol and title, violet on the soft accent while
// checked (the selected tab), secondary text otherwise. Compact, it shows the
// symbol alone, its title in its tooltip.
class SettingsSidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsSidebarRow(SettingsTab tab, QWidget* parent = nullptr);
    SettingsTab tab() const noexcept { return m_tab; }
    // Folds the sidebar to the rail where the pane needs the room.
    void refreshCompact();
    void setCompact(bool compact);
    bool isCompact() const noexcept { return m_compact; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SettingsTab m_tab;
    bool m_compact = false;
};

// The Settings section: a 196-wide sidebar of the six tabs and the selected
// tab's pane, built anew on every selection so each pane starts fresh and
// loads its data again. Where the pane beside the sidebar would be narrower
// than every pane as laid out (kPaneLeastWidth) or than what it holds, the
// sidebar is a rail of the tabs' symbols, kRailWidth wide, so the pane keeps the room. The selected tab lives only as
// long as the screen. `expandCatalogFor` is handed to every Providers pane built here. Main thread
// only.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSidebarWidth = 196;
    static constexpr int kRailWidth = 52;
    // The width every pane is laid out to fit. The rail comes below this
    // width beside the sidebar, whichever pane shows, so choosing a tab
    // never moves the tabs; a pane that needs more folds it earlier.
    static constexpr int kPaneLeastWidth = 440;

    explicit SettingsView(SettingsServices services, SettingsTab tab = SettingsTab::providers,
                          std::optional<ProviderID> expandCatalogFor = std::nullopt,
                          QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsTab tab() const noexcept { return m_tab; }
    // Selects `tab` as a click on its row does; the same tab changes nothing.
    void select(SettingsTab tab);
    QWidget* pane() const noexcept { return m_pane; }
    bool isCompact() const noexcept { return m_compact; }

Q_SIGNALS:
    void tabChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPane();
    // Folds the sidebar to the rail where the pane needs the room.
    void refreshCompact();
    void setCompact(bool compact);

    SettingsServices m_services;
    SettingsTab m_tab;
    const std::optional<ProviderID> m_expandCatalogFor;
    std::vector<SettingsSidebarRow*> m_rows;
    QWidget* m_sidebar;
    QWidget* m_heading;
    bool m_compact = false;
    QVBoxLayout* m_detail;
    QWidget* m_pane = nullptr;
};

// The pane of `tab` as the screen builds it.
QWidget* makeSettingsPane(SettingsTab tab, const SettingsServices& services,
                          const std::optional<ProviderID>& expandCatalogFor, QWidget* parent);

// The section's widget for the main window.
QWidget* makeSettingsSection(SettingsServices services, QWidget* parent = nullptr);

} // namespace tarq::features::settings
