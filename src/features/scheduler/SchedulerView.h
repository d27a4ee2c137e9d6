#pragma once

#include "features/scheduler/ScheduleEditor.h"
#include "features/scheduler/SchedulerModel.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tarq::ui {
class AppModel;
class FilePanels;
class PrimaryButton;
class SegmentedControl;
} // namespace tarq::ui

namespace tarq::features::scheduler {


// The Scheduler section: a header with "New schedule", a card that says
// whether anything fires schedules, and three tabs (every schedule as a card,
// the next seven days, the queue). It loads when shown and on every change of
// the application state's revision, opens the schedule editor as a sheet, and
// asks before enabling a schedule whose permissions are not accepted. Shows
// the model's state and forwards the user's actions. Main thread only.
class SchedulerView : public QWidget {
    Q_OBJECT
public:
    // `panels` for the editor's pickers; Qt's own when null.
    SchedulerView(ui::AppModel& app, services::TARQServices& services,
                  SchedulerTab initialTab = SchedulerTab::schedules, ui::FilePanels* panels = nullptr,
                  QWidget* parent = nullptr);

    SchedulerModel& model() noexcept { return *m_model; }
    SchedulerTab tab() const noexcept { return m_tab; }
    void setTab(SchedulerTab tab);
    // Opens the editor sheet on a schedule, or on a new one.
    void edit(std::optional<Schedule> existing);
    // The open editor sheet, if any.
    ScheduleEditor* editor() const { return m_editor; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    QWidget* statusCard(QWidget* parent);
    QWidget* schedulesTab(QWidget* parent);
    QWidget* scheduleCard(const Schedule& schedule, QWidget* parent);
    QWidget* agendaTab(QWidget* parent);
    QWidget* queueTab(QWidget* parent);
    void askToEnable(const Schedule& schedule, const QString& detail);
    void runNow(const std::string& workflowID);

    ui::AppModel& m_app;
    services::TARQServices& m_services;
    ui::FilePanels* m_panels;
    SchedulerModel* m_model;
    SchedulerTab m_initialTab;
    SchedulerTab m_tab;
    ui::PrimaryButton* m_new = nullptr;
    QWidget* m_status = nullptr;
    QVBoxLayout* m_statusSlot = nullptr;
    ui::SegmentedControl* m_tabs = nullptr;
    QScrollArea* m_scroll = nullptr;     // the whole page, header included
    QVBoxLayout* m_page = nullptr;       // the header, then the tab's content
    QWidget* m_tabContent = nullptr;
    QPointer<ScheduleEditor> m_editor;
};

// The section for the main window.
QWidget* makeSchedulerSection(ui::AppModel& app, services::TARQServices& services, QWidget* parent = nullptr);

} // namespace tarq::features::scheduler
