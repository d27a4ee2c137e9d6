#pragma once

#include "app/BootView.h"

#include <QMainWindow>

#include <functional>

namespace tarq::app {

class AppBoot;

// The main window "TARQ OS Automation": the boot view and the Automation
// menu (Command Palette… Ctrl+K, the first nine sections Ctrl+1 … Ctrl+9,
// Emergency Stop Ctrl+Alt+Shift+Period), whose items act only once the boot
// is ready. Tells the boot whether the user is looking at it. Main thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppBoot& boot, SidebarMemory sidebarMemory, QWidget* parent = nullptr);

    BootView* bootView() const { return m_bootView; }
    // Adds "Status Panel…" to the Automation menu, for desktops without a status area.
    void addStatusPanelItem(std::function<void()> open);
    // Shows, raises and activates the window.
    void bringForward();

protected:
    bool event(QEvent* event) override;

private:
    void updateLooking();

    AppBoot& m_boot;
    BootView* m_bootView;
    QMenu* m_menu;
};

} // namespace tarq::app
