#pragma once

#ifndef Q_MOC_RUN
#include "features/runs/detail/RunFacts.h"
#include <memory>
#include <string>
#endif

#include <QPointer>
#include <QWidget>

class QMenu;
class QStackedWidget;
class QVBoxLayout;

namespace tarq::services {
class TARQServices;
}
namespace tarq::ui {
class AppModel;
class FilePanels;
class SegmentedControl;
} // namespace tarq::ui

namespace tarq::features::runs {

class RunDetailModel;

// The pane of one stored run in the Runs section: loading, gone, unreadable or
// the run (header with badges, actions, banners, waiting approvals and facts;
// a tab bar; Timeline, Receipt, Usage or Console). Reloads at every revision
// of the application state. Built afresh for every selected run. Main thread
// only. The receipt export asks `panels` for its file (null: Qt's dialog).
class RunDetailView : public QWidget {
    Q_OBJECT
public:
    RunDetailView(std::string runID, ui::AppModel& app, services::TARQServices& services,
                  RunTab initialTab = RunTab::timeline, QWidget* parent = nullptr,
                  std::shared_ptr<ui::FilePanels> panels = nullptr);
    ~RunDetailView() override;

    RunDetailModel& detail() { return *m_detail; }
    RunTab tab() const noexcept { return m_tab; }
    void setTab(RunTab tab);

private:
    void refreshState();
    void rebuildHeader();
    void rebuildTab();
    QWidget* buildActions();
    void confirmRetry();
    void confirmDelete();
    void exportReceipt(bool markdown);
    void openRecovery();

    const std::string m_runID;
    ui::AppModel& m_app;
    services::TARQServices& m_services;
    RunDetailModel* m_detail;
    RunTab m_tab;
    std::shared_ptr<ui::FilePanels> m_panels; // never null

    QStackedWidget* m_states = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_gone = nullptr;
    QWidget* m_unreadable = nullptr;
    QWidget* m_loaded = nullptr;
    QVBoxLayout* m_headerBox = nullptr;
    QWidget* m_header = nullptr;
    // The header's "More" menu; a rebuild waits while it is open.
    QPointer<QMenu> m_moreMenu;
    bool m_headerStale = false;
    ui::SegmentedControl* m_tabs = nullptr;
    QVBoxLayout* m_tabBox = nullptr;
    QWidget* m_tabContent = nullptr;
};

} // namespace tarq::features::runs
