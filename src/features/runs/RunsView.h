#pragma once

#ifndef Q_MOC_RUN
#include "features/runs/RunFilter.h"

#include "core/Date.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#endif

#include <QWidget>

class QLabel;
class QLineEdit;
class QListView;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace tarq::persistence {
class TARQStore;
}
namespace tarq::services {
struct AppSettings;
class TARQServices;
}
namespace tarq::ui {
class AppModel;
class BusySpinner;
class FilePanels;
} // namespace tarq::ui

namespace tarq::features::runs {

class RunRows;
class RunsListModel;

// ---- What the screen shows, as plain rules.

// "Filters", or "Filters (n)" with the active count.
QString filterButtonTitle(const RunFilter& filter);
// The footer's left text: "n runs loaded" while older runs may follow (newest
// first), else "n runs".
QString footerCount(std::size_t rows, bool hasMore, bool newestFirst);
// The footer's line on automatic deletion: when the daily pass last removed
// old runs, that none has run yet, or that it is switched off.
QString prunedFooter(const services::AppSettings& settings, Date now);
// The success notice after deleting runs older than `days`.
QString pruneNotice(std::int64_t deleted, std::int64_t days);
// What the list area shows.
enum class RunsListState { list, noMatch, noRun };
RunsListState listState(bool hasRows, bool isLoading, const RunFilter& filter);

// Builds the detail pane of one selected run; the screen builds a fresh one
// for every selection.
using RunDetailFactory = std::function<QWidget*(const std::string& runID, QWidget* parent)>;

// What the Runs section uses: the shared state, the store (history pages and
// pruning) and the pane built for a selected run (none: a plain pane naming it).
struct RunsServices {
    ui::AppModel& app;
    persistence::TARQStore& store;
    RunDetailFactory detail;
};

// The Runs section: the history on the left (header with the maintenance
// menu, search and the filter popup; the paged list or an empty state) and
// the selected run's pane on the right. The selection is the application
// state's selected run, both ways. Typed search reaches the list after 0.3 s
// of quiet, and only when it differs from the text last searched. Narrower
// than both panes' least widths (a small or scaled screen) it folds to one
// pane at a time: the list, or an opened run under a way back to the list.
// Main thread only.
class RunsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 60;
    static constexpr int kSearchQuietMs = 300;
    static constexpr std::array<std::int64_t, 4> kMaintenanceAges{7, 30, 90, 365};
    static constexpr int kListLeastWidth = 260;
    static constexpr int kListMostWidth = 520;
    static constexpr int kDetailLeastWidth = 480;

    explicit RunsView(RunsServices services, QWidget* parent = nullptr);
    ~RunsView() override;

    RunsListModel& list() { return *m_list; }
    bool isPruning() const noexcept { return m_pruning; }
    // Asks to delete the finished runs older than `days` (the menu's action).
    void askToPrune(std::int64_t days);
    // One pane at a time, for want of room for both.
    bool isFolded() const noexcept { return m_folded; }

    // Folded, it needs only the wider pane's room.
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // A deletion of old runs ended (successfully or not).
    void pruned();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildListPane();
    QWidget* buildBackBar(QWidget* parent);
    void fold();
    void showPanes();
    void openDetailWhenFolded();
    void searchSettled();
    void clearSearchAndFilters();
    void showFilters();
    void prune(std::int64_t days);
    void refreshListArea();
    void refreshHeader();
    void selectionFromApp();
    void selectionFromList();
    void showDetail();
    void loadMoreWhenVisible();

    RunsServices m_services;
    RunsListModel* m_list;
    RunRows* m_rows;
    bool m_pruning = false;
    bool m_syncingSelection = false;
    bool m_choosingInList = false;
    bool m_folded = false;
    // Folded, the person went back to the list from the run they had open.
    bool m_listChosen = false;
    QList<int> m_wideSizes{380, 700};
    std::optional<std::string> m_detailRunID;

    QLineEdit* m_search = nullptr;
    QToolButton* m_clearSearch = nullptr;
    QToolButton* m_filters = nullptr;
    QToolButton* m_maintenance = nullptr;
    ui::BusySpinner* m_spinner = nullptr;
    QTimer* m_debounce = nullptr;
    QVBoxLayout* m_bannerBox = nullptr;
    QWidget* m_banner = nullptr;
    QStackedWidget* m_listArea = nullptr;
    QListView* m_listView = nullptr;
    QLabel* m_footerCount = nullptr;
    QLabel* m_footerOrder = nullptr;
    QLabel* m_footerPruned = nullptr;
    QSplitter* m_split = nullptr;
    QWidget* m_listPane = nullptr;
    QWidget* m_detailPane = nullptr;
    QWidget* m_backBar = nullptr;
    QToolButton* m_back = nullptr;
    QStackedWidget* m_detailArea = nullptr;
    QWidget* m_detail = nullptr;
    QWidget* m_selectPrompt = nullptr;
};

// The Runs section for the main window, over the services container; the
// run pane's file pickers are `panels` (null: Qt's dialogs).
QWidget* makeRunsSection(ui::AppModel& app, services::TARQServices& services,
                         QWidget* parent = nullptr, std::shared_ptr<ui::FilePanels> panels = nullptr);

} // namespace tarq::features::runs
