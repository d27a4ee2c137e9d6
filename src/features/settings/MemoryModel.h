#pragma once

#include "core/MemoryRecord.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarq::services {
class StoreMemory;
}

namespace tarq::features::settings {

// The memory records agents proposed, as the memory panel shows them: newest
// `createdAt` first (a stable sort of the store's order, most recently
// updated first), with approve, remove, delete all and the JSON export. A
// record's text, kind and provenance pass the shared redactor wherever they
// leave the store (drawn or exported), so a secret registered after the
// record was written never shows.
//
// Main thread only; every store call runs on a worker (the kit's
// runInBackground). Nothing throws except exportJSON(); the store's failures
// read as an empty memory. `changed` fires after every change of the records,
// the loaded state or the export error; `deletingAllChanged` when delete all
// starts and ends (before the `changed` of its reload).
class MemoryModel : public QObject {
    Q_OBJECT
public:
    struct ScopeLabel {
        QString text;
        std::string symbol;
        bool operator==(const ScopeLabel&) const = default;
    };

    // `memory` outlives the model and every operation it started.
    explicit MemoryModel(services::StoreMemory& memory, QObject* parent = nullptr);

    // Display order; redacted.
    const std::vector<MemoryRecord>& records() const noexcept { return m_records; }
    // False until the first reload has completed.
    bool isLoaded() const noexcept { return m_loaded; }
    bool isDeletingAll() const noexcept { return m_deletingAll; }
    std::int64_t pendingCount() const;
    // The text of the last failed export, until an export succeeds.
    const std::optional<QString>& exportError() const noexcept { return m_exportError; }

    // Reloads overlap freely; each assigns its result when it completes. While
    // delete all runs, reloads are held and one follows its loop.
    void reload();
    void approve(const std::string& id);
    void remove(const std::string& id);
    // Removes every record stored when it starts, one at a time, then reloads
    // in the same worker job.
    void deleteAll();

    // The current records as pretty JSON with sorted keys, "/" unescaped and
    // dates as ISO 8601 UTC text. Throws EncodingError.
    std::string exportJSON() const;
    // Writes exportJSON() to `destination` atomically, owner-only; nothing
    // (a cancelled panel) changes nothing. Sets or clears exportError().
    void exportTo(const std::optional<std::filesystem::path>& destination);

    static ScopeLabel scopeLabel(const MemoryScope& scope);
    // The record with text, kind and provenance through the shared redactor.
    static MemoryRecord redacted(MemoryRecord record);

Q_SIGNALS:
    void changed();
    void deletingAllChanged();

private:
    void assign(std::vector<MemoryRecord> records);
    // Runs `work` on a worker, then reloads.
    void thenReload(std::function<void()> work);

    services::StoreMemory& m_memory;
    std::vector<MemoryRecord> m_records;
    bool m_loaded = false;
    bool m_deletingAll = false;
    bool m_reloadHeld = false;
    std::optional<QString> m_exportError;
};

} // namespace tarq::features::settings
