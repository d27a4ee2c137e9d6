#pragma once

#include "features/code/editor/CodeEditorController.h"
#include "features/code/engine/WorkbenchLanguage.h"

#include "ui/Banner.h"

#include "services/AgentRunRequest.h"

#include "core/Coding.h"
#include "core/RunStatus.h"
#include "core/ToolResult.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::services {
class TARQServices;
}

namespace tarq::features::code {

class ConsoleBuffer;

// What a finished script run reports. `message` is not redacted.
struct ScriptOutcome {
    std::string runID;
    RunStatus status = RunStatus::succeeded;
    std::optional<ToolStatus> toolStatus;
    std::optional<std::int64_t> exitCode; // the output's integer "exitCode"
    double durationSeconds = 0;           // from the run's start to the end of the tool call
    std::string message;

    bool operator==(const ScriptOutcome&) const = default;
};

// The stored workbench: store collection "code-studio", id "workbench".
// "language", "buffers" and "access" are required; a document missing one, or
// holding a wrong type, does not decode.
struct WorkbenchState {
    WorkbenchLanguage language = WorkbenchLanguage::python;
    std::map<std::string, std::string> buffers; // by raw language value
    std::optional<std::string> workingDirectory; // left out when empty
    services::WorkspaceAccess access = services::WorkspaceAccess::read;

    bool operator==(const WorkbenchState&) const = default;
};
TARQ_CODABLE(WorkbenchState, language, buffers, workingDirectory, access);

// A message for the user, shown as a banner by the screen.
struct WorkbenchNotice {
    ui::BannerKind kind = ui::BannerKind::info;
    QString text;

    bool operator==(const WorkbenchNotice&) const = default;
};

// The state behind the Scripts tab: one buffer per language, the options of a
// run, the run in progress and the outcome of the last one. run() executes a
// buffer as exactly one tool call through the executor's policy pipeline, as a
// recorded run of kind "script" whose output streams into the console. Every
// service call happens on a pool thread; results come back queued.
//
// Main thread only. Setters notify only on a real change (`notice` on every
// assignment). The services container must outlive every run and stop started
// here; a fixture waits for the global thread pool before releasing it.
class ScriptWorkbenchModel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kCollection = "code-studio";
    static constexpr const char* kDocumentID = "workbench";
    // Undelivered progress values kept while the console falls behind.
    static constexpr std::size_t kProgressBacklog = 4000;

    explicit ScriptWorkbenchModel(QObject* parent = nullptr);
    ~ScriptWorkbenchModel() override;

    // The script editor's handle: it keeps the buffer's document and undo
    // history while no editor shows it; its edits reach setText.
    CodeEditorController& editor() noexcept { return m_editor; }

    WorkbenchLanguage language() const noexcept { return m_language; }
    void setLanguage(WorkbenchLanguage language);
    const std::map<WorkbenchLanguage, QString>& buffers() const noexcept { return m_buffers; }
    // The current language's buffer, or its starter template while it has none.
    QString text() const;
    // Stores the text as the current language's buffer.
    void setText(const QString& text);
    // That language's buffer, or its starter template while it has none.
    QString text(WorkbenchLanguage language) const;
    // Puts `text` in as the buffer of `language`: one undoable edit in the
    // editor's document when that is the current language and the document
    // holds its buffer (shown or not), else the buffer itself.
    void apply(WorkbenchLanguage language, const QString& text);
    const QString& workingDirectory() const noexcept { return m_workingDirectory; }
    void setWorkingDirectory(const QString& folder);
    services::WorkspaceAccess access() const noexcept { return m_access; }
    void setAccess(services::WorkspaceAccess access);
    const QString& targets() const noexcept { return m_targets; }
    void setTargets(const QString& targets);
    double timeoutSeconds() const noexcept { return m_timeoutSeconds; }
    void setTimeoutSeconds(double seconds);
    bool isRunning() const noexcept { return m_isRunning; }
    const std::optional<std::string>& currentRunID() const noexcept { return m_currentRunID; }
    const std::optional<ScriptOutcome>& last() const noexcept { return m_last; }
    const std::optional<WorkbenchNotice>& notice() const noexcept { return m_notice; }
    void setNotice(std::optional<WorkbenchNotice> notice);

    // The working folder, or `fallback` while none is set.
    QString effectiveDirectory(const QString& fallback) const;
    // `targets` split at commas, spaces and line feeds, empty pieces dropped.
    std::vector<std::string> targetList() const;
    // The number of non-empty lines, split at every line-break character.
    static int lineCount(const QString& source);

    // Loads the stored workbench the first time only, and only while no
    // buffer exists; an unreadable or missing document changes nothing.
    // `restored` fires when the read is over (also when it read nothing).
    void restore(services::TARQServices& services);
    // After the first restore: takes up what another writer (an import) put
    // in the store. A buffer the person left as stored follows the store, as
    // one undoable edit where the editor holds it; one with unsaved edits
    // keeps them, and counts as unsaved against the new stored text. Before
    // the first restore it is restore(). A read that may have been made
    // before one of our own writes is not taken up: the store is read again
    // once the writes are over.
    void reloadStored(services::TARQServices& services);
    // What an end that could not store the workbench kept of a buffer as it
    // was typed (ui::typed::hold, under keptKey) is taken into that buffer,
    // unsaved, once the stored workbench is read; before that, nothing.
    void takeKept();
    // What names a buffer's kept text: "script:bash".
    static QString keptKey(WorkbenchLanguage language);
    // Stores the workbench. `persisted` fires, and then `done` runs with the
    // store's reason when the write failed, once the write is over; a failed
    // write leaves the buffers unsaved.
    using Persisted = std::function<void(std::optional<std::string> failure)>;
    void persist(services::TARQServices& services, Persisted done = {});

    // The languages whose buffer differs from what was last read from or
    // written to the store (a language never stored: from its template).
    std::vector<WorkbenchLanguage> unsavedLanguages() const;
    // Puts those buffers back as they were stored.
    void discardUnsaved();

    // Runs `source` (the whole buffer or the selection; the caller chooses) as
    // one recorded tool call in the effective working folder. Returns false,
    // changing nothing but `notice`, when the source is blank or the folder is
    // unusable, and false with no change at all while a run is in progress.
    // Otherwise returns true at once; `finished` carries the outcome.
    bool run(const QString& source, bool selectionOnly, const QString& defaultWorkspace,
             services::TARQServices& services, ConsoleBuffer& console);
    // The Run command: stores the workbench, then runs `source` as run()
    // does. The run is the model's, so it starts whatever becomes of the
    // screen that asked; when it cannot start, `notice` says why. False, with
    // nothing done, while a run is in progress or already asked for.
    bool requestRun(const QString& source, bool selectionOnly, const QString& defaultWorkspace,
                    services::TARQServices& services, ConsoleBuffer& console);
    bool isRunRequested() const noexcept { return m_runRequested; }
    // For tests: runs on the worker after each reload's read of the store,
    // before its answer comes back (to hold a read).
    void setAfterStoreRead(std::function<void()> hook) { m_afterStoreRead = std::move(hook); }
    // Ends the run in progress: a call in flight is cancelled and its waiting
    // approvals denied; a stop that arrives before the call starts keeps the
    // script from starting at all. Nothing while no run is in progress.
    void stop(services::TARQServices& services);

Q_SIGNALS:
    void languageChanged();
    void buffersChanged();
    void workingDirectoryChanged();
    void accessChanged();
    void targetsChanged();
    void timeoutSecondsChanged();
    void isRunningChanged();
    void currentRunIDChanged();
    void lastChanged();
    void noticeChanged();
    void restored();
    void persisted();
    void finished(const tarq::features::code::ScriptOutcome& outcome);

private:
    struct RunPlan;
    void refuse(ui::BannerKind kind, const QString& text);
    void finish(const ScriptOutcome& outcome);
    // Reads the store again when a reload's answer was dropped for our writes.
    void reloadAfterPersists(services::TARQServices& services);

    CodeEditorController m_editor;
    WorkbenchLanguage m_language = WorkbenchLanguage::python;
    std::map<WorkbenchLanguage, QString> m_buffers;
    QString m_workingDirectory;
    services::WorkspaceAccess m_access = services::WorkspaceAccess::read;
    QString m_targets;
    double m_timeoutSeconds = 120;
    bool m_isRunning = false;
    std::optional<std::string> m_currentRunID;
    std::optional<ScriptOutcome> m_last;
    std::optional<WorkbenchNotice> m_notice;
    bool m_restored = false;
    bool m_read = false; // the first restore's read is over
    bool m_runRequested = false; // a run waits for the workbench to be stored
    // The buffers as last read from or written to the store.
    std::map<WorkbenchLanguage, QString> m_storedBuffers;
    std::uint64_t m_persistsStarted = 0;
    int m_persistsInFlight = 0;
    bool m_reloadAfterPersists = false; // a reload's answer was dropped for our writes
    std::function<void()> m_afterStoreRead;
    // Set by stop() for the run in progress; the run's worker reads it just
    // before the call and passes its token into the call.
    std::shared_ptr<std::stop_source> m_stop;
};

} // namespace tarq::features::code
