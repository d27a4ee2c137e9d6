#pragma once

#include "ui/AppSection.h"

#include <QFrame>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QSystemTrayIcon;
class QVBoxLayout;

namespace tarq::app {

class AppBoot;

// The status icon's symbol and accessible label: "TARQ" before the boot is
// ready, then "TARQ: approval waiting" (approvals or questions waiting),
// "TARQ: running" or "TARQ: idle".
struct TrayLook {
    std::string symbol;
    QString label;
    bool operator==(const TrayLook&) const = default;
};
TrayLook trayLook(const AppBoot& boot);

// The small panel of the status icon, 330 wide: "Starting…" until the boot
// is ready; then a header with "Open", "Nothing is running." when nothing
// runs and no approval waits, up to five active runs with a stop button
// each, the waiting approvals' button, "Ask the agent", "Emergency stop"
// (only while runs are active) and "Quit TARQ OS Automation". A run's title
// opens that run. `show` brings the main window forward on a place; `quit`
// is what Quit asks for (unset: the application ends at once). Main thread
// only.
class MenuBarPanel : public QFrame {
    Q_OBJECT
public:
    MenuBarPanel(AppBoot& boot, std::function<void(const ui::NavigationTarget&)> show, QWidget* parent = nullptr,
                 std::function<void()> quit = {});

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();

    AppBoot& m_boot; // outlives the panel
    std::function<void(const ui::NavigationTarget&)> m_show;
    std::function<void()> m_quit;
    QVBoxLayout* m_column;
};

// The application's icon in the desktop's status area (the system tray),
// for as long as the application runs: its look follows the boot and the
// model, and a click opens the panel under it. Where the desktop has no
// status area the panel is reached from the window's Automation menu.
class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    MenuBarExtra(AppBoot& boot, std::function<void(const ui::NavigationTarget&)> show, QObject* parent = nullptr,
                 std::function<void()> quit = {});
    ~MenuBarExtra() override;

    static bool isAvailable();
    QSystemTrayIcon* tray() const { return m_tray; }
    // Opens the panel near `anchor` (global position); closing it deletes it.
    void showPanel(QPoint anchor);

private:
    void refresh();
    void watchModel();

    AppBoot& m_boot;
    std::function<void(const ui::NavigationTarget&)> m_show;
    std::function<void()> m_quit;
    QSystemTrayIcon* m_tray = nullptr;
    QPointer<MenuBarPanel> m_panel;
    bool m_watchingModel = false;
};

} // namespace tarq::app
