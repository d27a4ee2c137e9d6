#pragma once

#include "features/settings/SettingsView.h"

#include "ui/manage/ManagePage.h"

class QVBoxLayout;

namespace tarq::ui {
class SecondaryButton;
}

namespace tarq::features::settings {

class StorageModel;

// The Privacy pane: whether screen content may reach the model provider,
// the no-telemetry statement, what is stored where (with the data folder
// shown in the file manager), and the run history's retention with "Delete
// history now" behind a confirmation offering the retention period or every
// finished run, and the compact memory panel. Settings are stored at once.
// Main thread only.
class PrivacyPane : public ui::ManagePage {
    Q_OBJECT
public:
    explicit PrivacyPane(const SettingsServices& services, QWidget* parent = nullptr);

    StorageModel& storage() const noexcept { return *m_storage; }
    // Deletes the finished runs older than the retention period, or every
    // finished run, after asking.
    void deleteHistory();

private:
    void refresh();

    const SettingsServices m_services;
    StorageModel* m_storage;
    ui::SecondaryButton* m_delete;
    QVBoxLayout* m_messageSlot;
};

} // namespace tarq::features::settings
