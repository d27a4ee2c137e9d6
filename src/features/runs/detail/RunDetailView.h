#pragma once

#ifndef Q_MOC_RUN
#include "features/runs/detail/RunActions.h"
#include "features/runs/detail/RunFacts.h"
#include "core/RunRecord.h"
#include <functional>
#include <memory>
#include <optional>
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

class ElapsedText;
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

protected:
    // The run's approvals wait in its header while it is shown, and in the
    // window's attention panel while it is hidden (a folded Runs section).
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The facts under the title fold away in a low window, so that the events
    // keep room to scroll in and the page around them does not scroll too.
    void foldFactsToRoom();
    void holdClaim(bool held);
    // What a part of the header was last built from: a part is built again
    // only when its own inputs change.
    struct IdentityKey {
        std::string title;
        RunStatus status = RunStatus::queued;
        std::string kind;
        ExecutionMode mode = ExecutionMode::guided;
        std::string trigger;
        bool operator==(const IdentityKey&) const = default;
    };
    struct ErrorKey {
        std::string text;
        bool canceled = false;
        bool operator==(const ErrorKey&) const = default;
    };

    void refreshState();
    // Updates the header in place from the current record: the approval and
    // question cards, the tab bar and every part whose inputs are unchanged
    // stay as they are, with what a person typed and the focus.
    void updateHeader();
    void buildHeader();
    void updateActions();
    void rebuildTab();
    QWidget* buildIdentity(const RunRecord& run);
    QWidget* buildActions(const RunActions& shown);
    QWidget* buildFacts(const RunRecord& run, const std::vector<RunFact>& facts);
    // Runs a More menu entry; the actions row waits for its end.
    void runFromMenu(const std::function<void()>& entry);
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
    // One holder per part of the header, in its order; a holder is hidden
    // while its part is absent.
    QWidget* m_identitySlot = nullptr;
    QWidget* m_actionsSlot = nullptr;
    QWidget* m_errorSlot = nullptr;
    QWidget* m_bannerSlot = nullptr;
    QWidget* m_factsSlot = nullptr;
    std::optional<IdentityKey> m_shownIdentity;
    std::optional<RunActions> m_shownActions;
    std::optional<ErrorKey> m_shownError;
    std::optional<RunBanner> m_shownBanner;
    std::optional<std::vector<RunFact>> m_shownFacts;
    QPointer<ElapsedText> m_elapsed;
    // The header's "More" menu; the actions row waits while it is open and
    // while one of its entries runs (the receipt export's modal file dialog).
    QPointer<QMenu> m_moreMenu;
    bool m_claimed = false;
    bool m_menuEntryRunning = false;
    bool m_actionsStale = false;
    ui::SegmentedControl* m_tabs = nullptr;
    QVBoxLayout* m_tabBox = nullptr;
    QWidget* m_tabContent = nullptr;
};

} // namespace tarq::features::runs
