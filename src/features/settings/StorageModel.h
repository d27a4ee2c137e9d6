#pragma once

#include "ui/Banner.h"

#include "security/AuditLog.h"

#include "persistence/StoreBundle.h"

#include "core/AuditEntry.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::services {
class TARQServices;
}

namespace tarq::features::settings {

// What the storage and privacy panes show of the data folder: the database
// and artifacts sizes, the newest audit entries and the chain's check, and
// the outcome of backup, export, import, audit copy and prune. Backup and the
// audit copy refuse a destination inside the data folder (links resolved),
// write beside the destination and rename over it, owner-only (0600).
//
// Main thread only; every service call and the folder walk run on workers
// (the kit's runInBackground). No operation throws: failures become
// `message`. An operation's `done` runs on the main thread at its end.
// `changed` fires after every change of any field.
class StorageModel : public QObject {
    Q_OBJECT
public:
    struct Message {
        ui::BannerKind kind = ui::BannerKind::success;
        QString text;
        // The operation it tells of ("backup", "export", "import",
        // "exportAudit", "prune"), so it is shown where that was asked for.
        std::string operation;
        bool operator==(const Message&) const = default;
    };
    struct Summary {
        QString title;
        persistence::BundleSummary summary;
        bool imported = false;
        bool operator==(const Summary&) const = default;
    };
    using Done = std::function<void()>;

    static constexpr std::int64_t kAuditTail = 200;

    // `services` outlives the model and every operation it started.
    explicit StorageModel(services::TARQServices& services, QObject* parent = nullptr);

    const std::optional<std::int64_t>& databaseBytes() const noexcept { return m_databaseBytes; }
    const std::optional<std::int64_t>& artifactsBytes() const noexcept { return m_artifactsBytes; }
    bool isMeasuring() const noexcept { return m_measuring; }
    const std::optional<std::int64_t>& auditCount() const noexcept { return m_auditCount; }
    // Newest first, at most kAuditTail.
    const std::vector<AuditEntry>& auditEntries() const noexcept { return m_auditEntries; }
    const std::optional<security::AuditVerification>& verification() const noexcept { return m_verification; }
    bool isVerifying() const noexcept { return m_verifying; }
    const std::optional<Summary>& lastSummary() const noexcept { return m_lastSummary; }
    // "backup", "export", "import" or "prune" while one runs.
    const std::optional<std::string>& working() const noexcept { return m_working; }
    const std::optional<Message>& message() const noexcept { return m_message; }

    // Measures both sizes, then reloadAudit().
    void reload(Done done = nullptr);
    void reloadAudit(Done done = nullptr);
    void verifyAudit(Done done = nullptr);
    void backup(const std::filesystem::path& destination, Done done = nullptr);
    void exportBundle(const std::filesystem::path& destination, Done done = nullptr);
    void importBundle(const std::filesystem::path& source, Done done = nullptr);
    // A planned import as the person is asked about it: the plan, and which
    // of the stored workflows it changes have a run going now (ids).
    struct ImportQuestion {
        persistence::PreparedImport plan;
        std::set<std::string> running;
    };
    // Reads and plans importing `source`, for the person to confirm. `ready`
    // gets it on the main thread, or nothing when the file is refused (then
    // `message` says why). Shows as the import working.
    void previewImport(const std::filesystem::path& source,
                       std::function<void(std::optional<ImportQuestion>)> ready);
    // Carries out the plan the person confirmed, telling importProgress() as
    // it goes. When the store no longer holds what the plan was made against,
    // nothing is written and `replanned` gets the question as it stands now,
    // on the main thread (then `done` does not run). Otherwise the summary,
    // the cancellation or the error is shown as after any import, then `done`.
    void importConfirmed(const std::filesystem::path& source, persistence::PreparedImport confirmed,
                         std::function<void(ImportQuestion)> replanned, Done done = nullptr);
    // How far the running import has got; nothing when none runs.
    const std::optional<persistence::ImportProgress>& importProgress() const noexcept {
        return m_importProgress;
    }
    // Whether a stop still undoes the running import: before its commit.
    bool canCancelImport() const noexcept;
    // Asks the running import to stop; it then changes nothing. Too late
    // once it committed.
    void cancelImport();
    void exportAudit(const std::filesystem::path& destination, Done done = nullptr);
    // Deletes the finished runs older than `days` (0: every finished one),
    // emits historyPruned once they are gone, then reloads.
    void pruneRuns(std::int64_t days, Done done = nullptr);

    // The bytes of the regular files beneath `folder`, never following links
    // and skipping what cannot be read; 0 for a missing folder. Any thread.
    static std::int64_t folderSize(const std::filesystem::path& folder);
    // The four lines that describe a bundle's summary; after an import, led
    // by what it changed here: the workflows it gave a new version or name,
    // those that do not pass their checks, the schedules that arrived off and
    // the backup written before it.
    static std::vector<QString> summaryLines(const persistence::BundleSummary& summary,
                                             bool imported = false);
    // The question before an import: what it replaces, in the person's
    // words. `unsaved` and `running`: ids of workflows open with unsaved
    // edits and with a run going, told when the import changes them.
    static QString importQuestion(const persistence::BundlePreview& preview,
                                  const std::set<std::string>& unsaved = {},
                                  const std::set<std::string>& running = {});
    // The running import's progress in words; empty when none runs.
    static QString progressText(const persistence::ImportProgress& progress);

Q_SIGNALS:
    void changed();
    // A removal pass asked for by the person has run.
    void historyPruned();

private:
    // Throws when `destination` lies in `dataFolder`, links resolved. Static,
    // as the jobs run it on a worker after the model may be gone.
    static void refuseInsideDataFolder(const std::filesystem::path& destination,
                                       const std::filesystem::path& dataFolder);
    // The export, refused before anything is written where the folder is
    // missing or cannot be written, with its failures worded as saves are.
    // Static, for the same reason.
    static persistence::BundleSummary checkedExport(services::TARQServices& services,
                                                    const std::filesystem::path& destination);
    QString display(const std::filesystem::path& path) const;
    void finish(std::optional<Message> message, Done done);
    void bundle(bool exporting, const std::filesystem::path& file, Done done);

    services::TARQServices& m_services;
    std::optional<std::int64_t> m_databaseBytes;
    std::optional<std::int64_t> m_artifactsBytes;
    bool m_measuring = false;
    std::optional<std::int64_t> m_auditCount;
    std::vector<AuditEntry> m_auditEntries;
    std::optional<security::AuditVerification> m_verification;
    bool m_verifying = false;
    std::optional<Summary> m_lastSummary;
    std::optional<std::string> m_working;
    std::optional<Message> m_message;
    std::optional<persistence::ImportProgress> m_importProgress;
    std::stop_source m_importStop; // of the running import
};

} // namespace tarq::features::settings
