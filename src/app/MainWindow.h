#pragma once

#include "app/BootView.h"

#include <QMainWindow>

#include <functional>

class QScreen;

namespace tarq::app {

class AppBoot;

// The main window's sizes on a screen whose free room (less the window's
// frame) is `room`: the first size, `wished` made no larger than the room,
// and the least size, the designed one made no larger either. Below the
// designed least size the content scrolls, so every part stays in reach.
struct WindowSizes {
    QSize initial;
    QSize minimum;
};
WindowSizes fitWindow(QSize wished, QSize room);
// The free room of `screen` for a window whose window manager's frame adds
// `frame` (none before it is framed), in logical pixels, never larger than
// what the frame leaves in the screen's own pixels.
QSize freeRoom(const QScreen& screen, QSize frame);

// The main window "TARQ OS Automation": the boot view and the Automation
// menu (Command Palette… Ctrl+K, the first nine sections Ctrl+1 … Ctrl+9,
// Emergency Stop Ctrl+Alt+Shift+Period, whose items act only once the boot
// is ready, and Quit TARQ OS Automation Ctrl+Q, always, also from the
// window's sheets, which the window's own shortcuts do not reach). Tells the boot
// whether the user is looking at it. Main thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppBoot& boot, SidebarMemory sidebarMemory, QWidget* parent = nullptr);

    BootView* bootView() const { return m_bootView; }
    // Adds "Status Panel…" to the Automation menu, for desktops without a status area.
    void addStatusPanelItem(std::function<void()> open);
    // Shows, raises and activates the window.
    void bringForward();
    // What Quit asks for, and whether the window may close now (unset: it
    // may). Without them Quit ends the application at once.
    void setQuitHandling(std::function<void()> quit, std::function<bool()> mayClose);

protected:
    bool event(QEvent* event) override;
    // Gives each sheet of the window the Quit shortcut as it shows.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void updateLooking();
    // The free room of the screen the window is on, less its frame.
    QSize room() const;
    // Keeps the least size and the size within the room of the window's screen.
    void fitToScreen();
    void followScreen();

    AppBoot& m_boot;
    QMetaObject::Connection m_screenRoom;
    QSize m_frame{0, 0}; // the window manager's frame around the window, once shown
    bool m_followsScreen = false;
    BootView* m_bootView;
    QMenu* m_menu;
    QAction* m_quitSeparator;
    QAction* m_quitAction;
    std::function<void()> m_quit;
    std::function<bool()> m_mayClose;
};

} // namespace tarq::app
