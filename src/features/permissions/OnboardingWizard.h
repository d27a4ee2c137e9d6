#pragma once

#include "features/permissions/BusyButton.h"

#include "desktop/DesktopPermissions.h"

#include "ui/AppSection.h"

#include <QDialog>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tarq::ui {
class AppModel;
class FilePanels;
class StatePill;
} // namespace tarq::ui

namespace tarq::features::permissions {

class StepCapsules;

// What the wizard uses besides the application state.
struct OnboardingServices {
    std::shared_ptr<const desktop::DesktopPermissions> desktop;
    std::shared_ptr<ui::FilePanels> panels; // null: Qt's own dialogs
    // The provider step's content (a key, a model); null shows the step's
    // title and explanation only.
    std::function<QWidget*(ui::AppModel&)> makeProviderStep;
};

// The first-run wizard: welcome, a model provider, the workspace and the
// default mode, the desktop permissions, and a summary with two starters.
// Every choice inside a step is stored when it is made; the wizard itself
// stores only that onboarding is complete, on Skip setup, Finish or a starter
// tile ("onboarding.skip", "onboarding.finish", "onboarding.starter.agent",
// "onboarding.starter.templates"). Back and Continue never check or store
// anything. The permission statuses are read off the main thread when the
// wizard shows, after each Request and whenever the application becomes
// active; the wizard never waits for them. Main thread only.
class OnboardingWizard : public QDialog {
    Q_OBJECT
public:
    static constexpr int kSteps = 5;

    OnboardingWizard(ui::AppModel& app, OnboardingServices services, int step = 0,
                     std::function<void()> onFinish = nullptr, QWidget* parent = nullptr);
    ~OnboardingWizard() override;

    // Into 0 to 4.
    static int clampStep(int step);
    // "Step 3 of 5".
    static QString progressText(int step);
    // Why `chosen` cannot be the workspace (a protected location once its
    // links are resolved, or the whole disk); nothing when it can.
    static std::optional<QString> workspaceRefusal(const std::filesystem::path& chosen);

    int step() const noexcept { return m_step; }
    void setStep(int step);
    const std::map<DesktopPermission, desktop::PermissionStatus>& snapshot() const noexcept {
        return m_snapshot;
    }
    std::optional<DesktopPermission> requesting() const noexcept { return m_requesting; }
    // Reads the statuses again (also on activation).
    void refreshSnapshot();
    // "Choose…" of the workspace step.
    void chooseWorkspace();
    void request(DesktopPermission permission);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeFooter();
    QWidget* page(const QString& name);
    void buildPage(int step);
    QWidget* makeWelcome();
    QWidget* makeProviderStep();
    QWidget* makeWorkspaceStep();
    QWidget* makePermissionsStep();
    QWidget* makeDoneStep();
    void syncWorkspace();
    void syncModes();
    void rebuildPermissions();
    void buildPermissionRows();
    void scheduleRebuild();
    void rebuildDone();
    void syncStep();
    void complete(std::optional<ui::AppSection> open);

    ui::AppModel& m_app;
    OnboardingServices m_services;
    std::function<void()> m_onFinish;
    int m_step;
    bool m_completed = false;
    bool m_readStarted = false;
    bool m_rebuildQueued = false;
    std::map<DesktopPermission, desktop::PermissionStatus> m_snapshot;
    std::optional<DesktopPermission> m_requesting;

    std::array<bool, kSteps> m_built{};
    std::vector<QHBoxLayout*> m_pageRows; // each page's row, its content between two stretches
    StepCapsules* m_capsules;
    QLabel* m_progress;
    QStackedWidget* m_pages;
    QPushButton* m_back;
    QPushButton* m_continue;
    QPushButton* m_finish;
    QLabel* m_workspacePath = nullptr;
    QWidget* m_workspaceNote = nullptr;
    std::vector<std::pair<ExecutionMode, QWidget*>> m_modeRows;
    QVBoxLayout* m_permissionRows = nullptr;
    // Each permission's row, in the order shown, made once.
    struct PermissionRow {
        DesktopPermission permission;
        QHBoxLayout* titleRow;
        ui::StatePill* pill; // replaced when the status changes
        BusySecondaryButton* request;
    };
    std::vector<PermissionRow> m_permissionStates;
    QVBoxLayout* m_doneChecks = nullptr;
};

} // namespace tarq::features::permissions
