#pragma once

#include "features/settings/SettingsView.h"
#include "features/settings/StorageModel.h"

#include "ui/manage/ManagePage.h"

#include "core/AuditEntry.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

class QProgressBar;
class QVBoxLayout;

namespace tarq::ui {
class AuditList;
class MetricTile;
class SecondaryButton;
class ThemedLabel;
} // namespace tarq::ui

namespace tarq::features::settings {


// The "Storage & backup" pane: the three size tiles, the data folder,
// backup, export and import through the file panels, and the audit log with
// its check and its newest entries. Every operation is the pane's
// StorageModel's; the pane reloads it when built and on every revision.
// Main thread only.
class StoragePane : public ui::ManagePage {
    Q_OBJECT
public:
    explicit StoragePane(const SettingsServices& services, QWidget* parent = nullptr);

    StorageModel& storage() const noexcept { return *m_storage; }
    // "tarq-backup-" and today's UTC date as YYYY-MM-DD, ".sqlite".
    static QString proposedBackupName();

    void backup();
    void exportBundle();
    void importBundle();
    void exportAudit();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void syncHistory();
    // Runs `then` while the pane lives, once the settings' saves are stored.
    void afterSettingsSaved(std::function<void()> then);
    // Asks about `question` (`again`: the store moved since the last answer),
    // then imports what was confirmed.
    void confirmImport(const std::filesystem::path& file, StorageModel::ImportQuestion question, bool again);
    // Ids of the workflows either studio holds unsaved edits of.
    std::set<std::string> unsavedWorkflows() const;
    // Tells the studios which workflows the last import gave a new version.
    void announceImported();
    void syncImportProgress();

    const SettingsServices m_services;
    StorageModel* m_storage;
    QVBoxLayout* m_messageSlot;         // messages of operations asked for elsewhere (a prune)
    QVBoxLayout* m_transferMessageSlot; // under the backup, export and import buttons
    QVBoxLayout* m_auditMessageSlot;    // under the audit log's buttons
    QString m_shownMessage;             // the message last brought into view
    ui::MetricTile* m_database;
    ui::MetricTile* m_artifacts;
    ui::MetricTile* m_audit;
    ui::SecondaryButton* m_backup;
    ui::SecondaryButton* m_export;
    ui::SecondaryButton* m_import;
    ui::SecondaryButton* m_verify;
    QWidget* m_importProgress;            // while an import runs: its words, bar and Cancel
    ui::ThemedLabel* m_importProgressText;
    QProgressBar* m_importProgressBar;
    ui::SecondaryButton* m_cancelImport;
    QVBoxLayout* m_summarySlot;
    QVBoxLayout* m_verificationSlot;
    ui::ThemedLabel* m_auditCaption;
    ui::ThemedLabel* m_pruneSentence;
    ui::ThemedLabel* m_lastPruned;
    ui::AuditList* m_auditList;
    std::vector<AuditEntry> m_listed; // what the audit list shows, so it is rebuilt only on a change
};

} // namespace tarq::features::settings
