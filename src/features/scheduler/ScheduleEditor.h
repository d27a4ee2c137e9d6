#pragma once

#include "features/scheduler/ScheduleEditorModel.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tarq::ui {
class Banner;
class BusySpinner;
class DoubleField;
class FilePanels;
class SegmentedControl;
class Stepper;
class KeptForm;
class SwitchToggle;
class ThemedLabel;
} // namespace tarq::ui

namespace tarq::features::scheduler {

// The sheet in which a person makes a new schedule for a workflow or changes
// or deletes one: workflow, the values its runs are given, trigger (with the
// cron builder and its next five firings), missed runs, overlap, retries and state, a live problem line and
// Save, Cancel and Delete. Window-modal, 640 × 720; Save is the default
// button and Escape cancels. Every rule lives in ScheduleEditorModel; the
// sheet shows its state and forwards edits. Main thread only.
class ScheduleEditor : public QDialog {
    Q_OBJECT
public:
    struct Context {
        services::TARQServices& services;
        // The pickers of the folder and the application; Qt's own when null.
        ui::FilePanels* panels = nullptr;
        // Opens a workflow in the studio with the review of the parameter
        // values given ("Review the permissions"); none: hidden.
        std::function<void(const std::string& workflowID, const JSONValue::Object& values)> openWorkflow;
        // Where saves and deletes go (the screen's, ordered after its other
        // writes of the schedule); a worker of the sheet's own when none.
        ScheduleWriter write;
    };

    ScheduleEditor(Context context, std::optional<Schedule> existing,
                   std::vector<persistence::WorkflowRow> workflows, std::function<void()> onChange,
                   QWidget* parent = nullptr);
    ~ScheduleEditor() override;

    ScheduleEditorModel& model() noexcept { return *m_model; }

    // One preview line: the firing in the zone (this computer's when the
    // identifier is empty or unknown) as the locale writes weekday, day,
    // month, year, 24-hour time and the zone's short name.
    static QString previewLine(Date date, const std::string& zone);

private:
    QWidget* buildWorkflowSection();
    // The values each run is given, one field per parameter of the chosen
    // workflow (ScheduleEditorParameters.cpp).
    QWidget* buildParametersSection();
    void refreshParameters();
    QWidget* buildStartSection();
    QWidget* buildTriggerControls();
    QWidget* buildCronBuilder();
    void buildPoliciesSections(QVBoxLayout* column);
    QWidget* buildStateSection();
    QWidget* buildFooter();
    void refresh();
    // Tells a Quit about the sheet's unsaved choices, and keeps them whole for the next start.
    void followQuit();
    // Opens as a previous end left this schedule's sheet, if it kept one.
    void takeBack();
    void refreshCron();
    void refreshTrigger();
    void refreshPreview();
    void confirmDelete();
    void chooseFolder();
    void chooseApp();

    Context m_context;
    std::unique_ptr<ui::FilePanels> m_ownPanels;
    ScheduleEditorModel* m_model;
    ui::KeptForm* m_kept = nullptr;
    // Answered by Save or Cancel: nothing it holds is unsaved any more.
    bool m_closed = false;
    QString m_shownWarning;
    QString m_shownFailure;

    QScrollArea* m_scroll = nullptr;
    // Controls, kept so refresh() can show the model's state in place.
    ui::Banner* m_failureBanner = nullptr;
    QVBoxLayout* m_failureSlot = nullptr;
    QComboBox* m_workflow = nullptr;
    QWidget* m_parametersSection = nullptr;
    QVBoxLayout* m_parameterFields = nullptr;
    ui::ThemedLabel* m_parameterProblem = nullptr;
    // The parameters the fields were built for; rebuilt only when they change.
    std::optional<std::vector<tarq::workflow::WorkflowParameter>> m_shownParameters;
    QComboBox* m_kind = nullptr;
    ui::ThemedLabel* m_summary = nullptr;
    std::vector<QWidget*> m_kindPanels;
    // cron
    ui::SegmentedControl* m_cronMode = nullptr;
    QWidget* m_rawPanel = nullptr;
    QLineEdit* m_rawCron = nullptr;
    QWidget* m_builderPanel = nullptr;
    QComboBox* m_shape = nullptr;
    ui::Stepper* m_everyMinutes = nullptr;
    ui::Stepper* m_minuteOfHour = nullptr;
    ui::Stepper* m_dayOfMonth = nullptr;
    ui::ThemedLabel* m_monthNote = nullptr;
    QWidget* m_chips = nullptr;
    std::vector<QToolButton*> m_dayChips;
    QWidget* m_timeOfDay = nullptr;
    QComboBox* m_hour = nullptr;
    QComboBox* m_minute = nullptr;
    QComboBox* m_timezone = nullptr;
    QWidget* m_previewBox = nullptr;
    std::vector<ui::ThemedLabel*> m_previewLines;
    QWidget* m_cronError = nullptr;
    ui::ThemedLabel* m_cronErrorText = nullptr;
    // other kinds
    QDateTimeEdit* m_onceAt = nullptr;
    QLineEdit* m_intervalValue = nullptr;
    QComboBox* m_intervalUnit = nullptr;
    ui::ThemedLabel* m_intervalProblem = nullptr;
    QWidget* m_triggerWarning = nullptr;
    ui::ThemedLabel* m_triggerWarningText = nullptr;
    QLineEdit* m_folder = nullptr;
    QLineEdit* m_glob = nullptr;
    QCheckBox* m_recursive = nullptr;
    ui::DoubleField* m_debounce = nullptr;
    QLineEdit* m_bundleID = nullptr;
    // policies and state
    QComboBox* m_missed = nullptr;
    ui::Stepper* m_missedMax = nullptr;
    QComboBox* m_concurrency = nullptr;
    ui::Stepper* m_parallelMax = nullptr;
    ui::Stepper* m_retries = nullptr;
    QWidget* m_backoffRow = nullptr;
    QLineEdit* m_backoff = nullptr;
    ui::SwitchToggle* m_enabled = nullptr;
    QVBoxLayout* m_warningSlot = nullptr;
    ui::Banner* m_warning = nullptr;
    // footer
    QPushButton* m_delete = nullptr;
    QWidget* m_problem = nullptr;
    ui::ThemedLabel* m_problemText = nullptr;
    ui::BusySpinner* m_spinner = nullptr;
    QPushButton* m_save = nullptr;
};

} // namespace tarq::features::scheduler
