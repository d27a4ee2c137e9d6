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
// indicator, the failure screen ("TARQ could not start", the error, "Reveal
// data folder"), or the root view, whose colour scheme follows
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

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void showState();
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
