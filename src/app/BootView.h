#pragma once

#include "app/RootView.h"

#include <QStackedWidget>

#include <memory>

namespace tarq::features::settings {
class RetentionPruner;
}

namespace tarq::app {

class AppBoot;

// The main window's content by boot state: "Starting…" with a busy
// indicator, the failure screen ("TARQ could not start", what happened,
// Quit, "Reveal data folder" and "Try again"), or the root view, whose colour scheme follows
// TARQAppearance or else the settings' appearance. Main thread only.
class BootView : public QStackedWidget {
    Q_OBJECT
public:
    BootView(AppBoot& boot, SidebarMemory sidebarMemory, QWidget* parent = nullptr);
    ~BootView() override;

    RootView* rootView() const { return m_root; }

Q_SIGNALS:
    // The root view is on screen for the first time.
    void rootShown();
    // Quit was chosen on the failure screen.
    void quitRequested();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void showState();
    QWidget* failureScreen();
    void applyAppearance();

    AppBoot& m_boot; // outlives the view
    SidebarMemory m_sidebarMemory;
    QWidget* m_starting = nullptr;
    QWidget* m_failed = nullptr;
    RootView* m_root = nullptr;
    // Keeps the run history within its retention while the window runs.
    std::unique_ptr<features::settings::RetentionPruner> m_pruner;
};

} // namespace tarq::app
