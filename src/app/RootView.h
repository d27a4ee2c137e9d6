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

namespace tarq::ui {
class PresenceTransition;
}

namespace tarq::app {

class BannerRow;
class ShellServices;
class Sidebar;

// Where the window keeps its sidebar: whether it is collapsed
// ("tarq.sidebar": "detail" collapsed, "all" otherwise) and the width the
// user dragged it to ("tarq.sidebarWidth"). Absent functions keep nothing.
struct SidebarMemory {
    std::function<std::optional<std::string>()> read;
    std::function<void(const std::string&)> write;
    std::function<std::optional<int>()> readWidth;
    std::function<void(int)> writeWidth;
    // The application's state file.
    static SidebarMemory settingsFile();
};

// The main window's content once the boot is ready: the toolbar (running
// runs, command palette, emergency stop, sidebar switch), the sidebar, and the
// detail column with the banner over the chosen section's screen and, over
// that, the attention panel. Presents the onboarding and palette sheets while
// the model asks for them. Keeps no state beyond the sidebar's visibility and
// width (dragged within [190, 280]). The banner slides in from the top and
// the attention panel from the trailing edge, fading as they move, and leave
// the same way; with reduce motion on they come and go at once. Main thread
// only.
class RootView : public QWidget {
    Q_OBJECT
public:
    // `panels` answers the screens' file pickers; null: Qt's dialogs.
    RootView(ui::AppModel& model, ShellServices* services, BackgroundAgentControl backgroundAgent,
             SidebarMemory sidebarMemory, QWidget* parent = nullptr,
             std::shared_ptr<ui::FilePanels> panels = nullptr);

    Sidebar* sidebar() const { return m_sidebar; }
    QWidget* screen() const { return m_screen; }
    QDialog* palette() const { return m_palette; }
    QDialog* recoverySheet() const { return m_recovery; }
    bool isSidebarCollapsed() const;
    void setSidebarCollapsed(bool collapsed);
    int sidebarWidth() const;
    static constexpr int kSidebarMinimumWidth = 190;
    static constexpr int kSidebarIdealWidth = 215;
    static constexpr int kSidebarMaximumWidth = 280;
    // The content's designed least size, the window's below its menu bar:
    // where the screen has less room, all but the toolbar scrolls.
    static constexpr QSize kLeastContent{980, 596};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitToRoom();
    QWidget* makeToolbar();
    void showScreen();
    void showBanner();
    void showAttention();
    void showToolbarState();
    void showSheets();
    void placeAttention();
    void focusScreen();

    ui::AppModel& m_model; // outlives the view
    ShellServices* m_services;
    ScreenContext m_context;
    SidebarMemory m_sidebarMemory;
    Sidebar* m_sidebar = nullptr;
    int m_wideSidebarWidth = kSidebarIdealWidth; // the person's, while the rail shows
    bool m_low = false;                          // lower than the designed least height
    QWidget* m_body = nullptr;                   // under the toolbar, scrolling where it must
    QWidget* m_detail = nullptr;
    QVBoxLayout* m_detailColumn = nullptr;
    BannerRow* m_banner = nullptr; // also while it leaves
    ui::PresenceTransition* m_bannerTransition = nullptr;
    QWidget* m_screen = nullptr;
    QWidget* m_attention = nullptr; // the floating attention panel
    ui::PresenceTransition* m_attentionTransition = nullptr;
    bool m_constructed = false; // the first state is shown without motion
    // A section opened after the start gives the focus to its first control,
    // also one that turns up as the screen loads, until the person acts.
    bool m_focusScreen = false;
    bool m_focusQueued = false;
    QPointer<QWidget> m_focusPlaced; // where the wait put the focus
    bool m_placedOnce = false;
    QToolButton* m_running = nullptr;
    QToolButton* m_stop = nullptr;
    QPointer<QDialog> m_palette;
    QPointer<QDialog> m_onboarding;
    QPointer<QDialog> m_recovery;
};

} // namespace tarq::app
