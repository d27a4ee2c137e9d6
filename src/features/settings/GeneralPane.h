#pragma once

#include "features/settings/SettingsView.h"

#include "ui/manage/ManagePage.h"

#include "core/Permissions.h"

#include <QAbstractButton>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;

namespace tarq::ui {
class BusySpinner;
class SecondaryButton;
class SwitchToggle;
class ThemedLabel;
} // namespace tarq::ui

namespace tarq::features::settings {

// A selectable row: a radio mark, a title and its wrapped explanation; the
// whole row is the click target and it is checked while selected.
class ChoiceRow : public QAbstractButton {
    Q_OBJECT
public:
    ChoiceRow(const QString& title, const QString& explanation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void checkStateSet() override;

private:
    QWidget* m_mark;
};

// The General pane: the default mode of runs, the default workspace folder
// (a protected one, links resolved, is refused with the application's error
// banner and nothing stored), appearance and notifications, and the
// background agent's switch, which stores its value only after the shell's
// registration succeeded (the call runs on a worker). Every value is a
// setting stored at once. Main thread only.
class GeneralPane : public ui::ManagePage {
    Q_OBJECT
public:
    // The modes offered, in this order (the scheduled mode belongs to triggers).
    static const std::vector<ExecutionMode>& modes();

    GeneralPane(const SettingsServices& services, QWidget* parent = nullptr);
    // How often the background agent's status line is read again while it shows.
    static constexpr std::chrono::milliseconds kAgentStatusEvery{2000};

    bool isAgentBusy() const noexcept { return m_agentBusy; }
    const std::optional<QString>& agentError() const noexcept { return m_agentError; }

    // Asks for a folder and stores it unless it is protected; nothing on a cancel.
    void chooseWorkspace();
    // Registers or unregisters the background agent, then stores the value.
    void setAgent(bool enabled);

private:
    QWidget* modeCard();
    QWidget* workspaceCard();
    QWidget* appearanceCard();
    QWidget* agentCard();
    void refresh();
    void refreshAgent();

    const SettingsServices m_services;
    std::vector<ChoiceRow*> m_modeRows;
    ui::ThemedLabel* m_workspace = nullptr;
    QAbstractButton* m_resetWorkspace = nullptr;
    ui::SwitchToggle* m_agentSwitch = nullptr;
    ui::BusySpinner* m_agentSpinner = nullptr;
    ui::ThemedLabel* m_agentStatus = nullptr;
    QVBoxLayout* m_agentErrorSlot = nullptr;
    bool m_agentBusy = false;
    std::optional<QString> m_agentError;
};

} // namespace tarq::features::settings
