#pragma once

#ifndef Q_MOC_RUN
#include "features/dashboard/DashboardModel.h"
#endif

#include "features/runs/RecoverySheet.h"

#include <QPointer>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace tarq::ui {
class AppModel;
class SegmentedControl;
class ThemedLabel;
} // namespace tarq::ui


namespace tarq::features::dashboard {

class AdaptiveGrid;
class CostChart;
class RunsChart;
class SwitchingRow;

// The home screen: what runs, what needs the user, what it cost. A header
// with the period picker; the runs that need the user; then the loading
// placeholder, the first-run card, or the active runs, tiles and the two
// charts beside the spend card; then the cards (recent runs, workflows,
// upcoming firings, providers, permissions). Loads when shown and on every
// revision of the application state; a period switch only recomputes the
// figures. The charts are kept and fed new days, never rebuilt. Shows the
// model's state and forwards the user's actions. Main thread only.
class DashboardView : public QWidget {
    Q_OBJECT
public:
    DashboardView(ui::AppModel& app, services::TARQServices& services, DashboardSources sources,
                  QWidget* parent = nullptr);

    DashboardModel& data() noexcept { return *m_data; }
    DashboardPeriod period() const noexcept { return m_period; }
    void setPeriod(DashboardPeriod period);
    PeriodMetrics metrics() const;
    // Loaded, no recent run and nothing active.
    bool hasNoRuns() const;
    // The recovery sheet while it is open.
    runs::RecoverySheet* recoverySheet() const { return m_recovery; }

    static QString title(DesktopPermission permission);
    static QString statusText(DesktopPermission permission, desktop::PermissionStatus status);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void updateFigures();
    void rebuildHeader();
    void rebuildAttention();
    void rebuildCards();
    void chainTabOrder();
    void recover(const RunRecord& run);
    QWidget* attentionCard(const RunRecord& run, QWidget* parent);
    QWidget* activeSection(QWidget* parent);
    QWidget* firstRun(QWidget* parent);
    QWidget* recentRunsCard(QWidget* parent);
    QWidget* workflowsCard(QWidget* parent);
    QWidget* upcomingCard(QWidget* parent);
    QWidget* providersCard(QWidget* parent);
    QWidget* permissionsCard(QWidget* parent);
    QWidget* chartCard(QWidget* parent);
    QWidget* spendCard(QWidget* parent);

    ui::AppModel& m_app;
    services::TARQServices& m_services;
    DashboardModel* m_data;
    DashboardPeriod m_period = DashboardPeriod::week;
    QPointer<runs::RecoverySheet> m_recovery;

    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_headerSlot = nullptr;
    QWidget* m_attention = nullptr;      // header, the approvals, the run cards
    QVBoxLayout* m_attentionRuns = nullptr;
    QWidget* m_placeholder = nullptr;
    QVBoxLayout* m_firstRunSlot = nullptr;
    QWidget* m_firstRun = nullptr;
    QWidget* m_live = nullptr;           // active runs, tiles, chart row
    QVBoxLayout* m_activeSlot = nullptr;
    AdaptiveGrid* m_tiles = nullptr;
    SwitchingRow* m_chartRow = nullptr;
    RunsChart* m_runsChart = nullptr;
    CostChart* m_costChart = nullptr;
    QWidget* m_daysText = nullptr;
    QWidget* m_noCost = nullptr;
    QWidget* m_spendMeter = nullptr;
    ui::ThemedLabel* m_spendDetail = nullptr;
    AdaptiveGrid* m_cards = nullptr;
};

// The section for the main window.
QWidget* makeDashboardSection(ui::AppModel& app, services::TARQServices& services, QWidget* parent = nullptr);

} // namespace tarq::features::dashboard
