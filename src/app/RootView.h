#pragma once

#include "app/SectionScreens.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include <QDialog>
class QToolButton;
class QVBoxLayout;

namespace tarq::app {

class ShellServices;
class Sidebar;

// Where the window keeps whether its sidebar is collapsed ("tarq.sidebar":
// "detail" collapsed, "all" otherwise).
struct SidebarMemory {
    std::function<std::optional<std::string>()> read;
    std::function<void(const std::string&)> write;
    // The application's state file.
    static SidebarMemory settingsFile();
};

// The main window's content once the boot is ready: the toolbar (running
// runs, command palette, emergency stop, sidebar switch), the sidebar, and the
// detail column with the banner over the chosen section's screen and, over
// that, the attention panel. Presents the onboarding and palette sheets while
// the model asks for them. Keeps no state beyond the sidebar's visibility.
// Main thread only.
class RootView : public QWidget {
    Q_OBJECT
public:
    RootView(ui::AppModel& model, ShellServices* services, BackgroundAgentControl backgroundAgent,
             SidebarMemory sidebarMemory, QWidget* parent = nullptr);

    Sidebar* sidebar() const { return m_sidebar; }
    QWidget* screen() const { return m_screen; }
    QDialog* palette() const { return m_palette; }
    bool isSidebarCollapsed() const;
    void setSidebarCollapsed(bool collapsed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* makeToolbar();
    void showScreen();
    void showBanner();
    void showAttention();
    void showToolbarState();
    void showSheets();
    void placeAttention();

    ui::AppModel& m_model; // outlives the view
    ShellServices* m_services;
    ScreenContext m_context;
    SidebarMemory m_sidebarMemory;
    Sidebar* m_sidebar = nullptr;
    QWidget* m_detail = nullptr;
    QVBoxLayout* m_detailColumn = nullptr;
    QWidget* m_banner = nullptr;
    QWidget* m_screen = nullptr;
    QWidget* m_attention = nullptr; // the floating attention panel
    QToolButton* m_running = nullptr;
    QToolButton* m_stop = nullptr;
    QPointer<QDialog> m_palette;
    QPointer<QDialog> m_onboarding;
};

} // namespace tarq::app
