#pragma once

#include "features/code/engine/CompletionCatalog.h"
#include "features/code/engine/EditorDiagnostic.h"
#include "features/code/source/DiffPresentation.h"
#include "features/code/editor/CodeEditorController.h"

#include "ui/Background.h"
#include "ui/Banner.h"
#include "ui/WriteOrder.h"

#include "services/WorkflowRecords.h"

#include "persistence/WorkflowRow.h"
#include "workflow/document/WorkflowCodec.h"

#include "core/ToolManifest.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarq::services {
class TARQServices;
}

namespace tarq::features::code {

// The Workflows tab's model: the stored workflows, the one open (or an
// untitled text), the text of the stored version it came from, and the text
// in the editor. The editor text is validated by the workflow service
// `debounceMilliseconds` after the last change, on a pool thread; an answer
// for a text that changed meanwhile is dropped. Saving stores the text as the
// workflow's next version. The model keeps the services container last handed
// to reload or open (it must outlive the model's pending work); until then no
// validation runs and save does nothing. `changed` follows every real change
// of a value (every assignment of the notice). Main thread only.
class WorkflowCodeModel : public QObject {
    Q_OBJECT
public:
    struct Notice {
        // How long what the notice says stays so: until another notice
        // replaces it, while the text is the one saved, or while the text has
        // errors (the count it gives follows them).
        enum class Holds { untilReplaced, whileSaved, whileErrors };
        ui::BannerKind kind = ui::BannerKind::info;
        QString text;
        Holds holds = Holds::untilReplaced;
        bool operator==(const Notice&) const = default;
    };
    // A text rewritten in a format, with what the rewrite loses.
    struct Formatted {
        QString text;
        std::vector<QString> loss;
    };

    explicit WorkflowCodeModel(QObject* parent = nullptr);

    const std::vector<persistence::WorkflowRow>& workflows() const noexcept { return m_workflows; }
    const std::optional<std::string>& openID() const noexcept { return m_openID; }
    const QString& storedSource() const noexcept { return m_storedSource; }
    std::int64_t storedVersion() const noexcept { return m_storedVersion; }
    const QString& text() const noexcept { return m_text; }
    workflow::WorkflowFormat format() const noexcept { return m_format; }
    const std::vector<EditorDiagnostic>& diagnostics() const noexcept { return m_diagnostics; }
    const std::vector<EditorHover>& hovers() const noexcept { return m_hovers; }
    bool isValidating() const noexcept { return m_validating > 0; }
    bool isSaving() const noexcept { return m_isSaving; }
    const std::vector<persistence::WorkflowVersionRow>& versions() const noexcept { return m_versions; }
    std::optional<std::int64_t> staleNotice() const noexcept { return m_staleNotice; }
    // The version a save found stored over the one the text came from: the
    // question what to do with the text waits for an answer.
    std::optional<std::int64_t> saveQuestion() const noexcept { return m_saveQuestion; }
    const std::vector<ToolManifest>& tools() const noexcept { return *m_tools; }
    const std::vector<std::string>& agents() const noexcept { return m_agents; }
    bool hasLoaded() const noexcept { return m_hasLoaded; }
    const std::optional<Notice>& notice() const noexcept { return m_notice; }
    int debounceMilliseconds() const noexcept { return m_debounceMs; }
    // The buffer's editor handle: it keeps the document and its undo history
    // while no view shows them; a view attaches to it when built.
    CodeEditorController& editor() noexcept { return m_editor; }
    services::TARQServices* services() const noexcept { return m_services; }

    // Editor text; a different value schedules a validation.
    void setText(const QString& text);
    void setFormat(workflow::WorkflowFormat format);
    void setNotice(std::optional<Notice> notice);
    void setStaleNotice(std::optional<std::int64_t> version);
    void setSaveQuestion(std::optional<std::int64_t> version);
    void setDebounceMilliseconds(int milliseconds) { m_debounceMs = milliseconds; }

    bool isDirty() const { return m_text != m_storedSource; }
    // A text is in the editor: a stored workflow or an untitled text, empty
    // or not. An emptied text stays open with its undo; only close(), or a
    // clean workflow removed elsewhere, leaves nothing open.
    bool hasOpenText() const noexcept { return m_hasOpenText; }
    bool isUntitled() const noexcept { return !m_openID; }
    // Whether the text holds work that would be lost: dirty, and for a new
    // text, changed since it was started (a starter or template nobody
    // touched is not).
    bool hasUnsavedWork() const { return isDirty() && !(isUntitled() && m_startedAs == m_text); }
    int errorCount() const;
    int warningCount() const;
    // The new text's title or "Untitled workflow", the open row's name, or the
    // open id when no row has it.
    QString title() const;

    // Lists workflows, tools and agents; reopens the open workflow when a
    // newer version was stored and the text is clean, raises the stale
    // notice when it is dirty, falls back to an untitled text when the
    // workflow is gone and the text is clean. While an open is on its way
    // these checks wait for it, so that the reload never replaces it with
    // the workflow it leaves. `done` after it all.
    void reload(services::TARQServices& services, std::function<void()> done = {});
    // How an open ended, for its caller: every open ends in one of these.
    enum class OpenEnd { opened, failed, superseded };
    using OpenDone = std::function<void(OpenEnd)>;
    // The workflow's newest version: its versions are read first, then the
    // source of the newest of them, so text and number belong together. A
    // failure becomes the notice and changes nothing else. An open overtaken
    // by a later open, a new text or a save changes nothing and ends as
    // superseded. `done` once the text is validated (or at once otherwise).
    void open(const std::string& workflowID, services::TARQServices& services,
              OpenDone done = {});
    // An untitled text; validation follows the text change. `title` names
    // it until it is saved (empty: "Untitled workflow").
    void startNew(const QString& source, const QString& title = {});
    // Nothing open any more: no workflow, no untitled text, no notices.
    void close();
    // `source` with its workflow id moved to the first free of id-2, id-3, …
    // when a listed workflow has it, by changing that one line of the text;
    // unchanged when the id is free or the text does not parse.
    QString withFreeID(const QString& source) const;
    // Back to the stored text (one undoable edit in the editor's document).
    void revert();
    // Diagnostics and hovers of the current text; a blank text asks nothing.
    // `done` when the answer was taken or dropped.
    void validateNow(std::function<void()> done = {});
    // The manifest of the tool id written at `offset`; nothing for a place
    // without one or an id no tool has.
    std::optional<ToolManifest> toolAt(int offset) const;
    // The editor's completion (its provider): nothing unless asked for or the
    // place opens the list by itself, nothing without candidates.
    std::optional<CompletionResult> completions(const QString& text, Offset cursor, bool isExplicit);
    // The catalogue of `text`, scraped once per text with the loaded tools and
    // agents; a text change drops it.
    const CompletionCatalog& catalog(const QString& text);
    // Another screen stored `version` of the workflow: a clean text follows
    // it, unsaved text raises the stale notice at once.
    void noteSavedElsewhere(const std::string& workflowID, std::int64_t version);
    // Stores the text as a new version; an untitled text only as a new
    // workflow, never over one that has its id (refused with a notice, nothing
    // written). Nothing while a save runs or before services; a text with
    // errors is refused with a notice before the service is asked; while the
    // stale notice is up nothing is written and the save question is raised
    // (a save after acceptStored() stores the text on top). The store checks
    // once more as it writes: a version stored meanwhile by any process
    // raises the stale notice and the question, with nothing written. `done`
    // gets the saved workflow, or nothing.
    void save(const QString& note,
              std::function<void(std::optional<services::SavedWorkflow>)> done = {});
    // The person chose to save the text on top of `version`, stored
    // elsewhere: the stale notice goes and the next save goes over it.
    void acceptStored(std::int64_t version);

    // Where an unsaved text waits for the next start: one document of the
    // store, which redacts it like every document.
    static constexpr const char* kStoredDraftCollection = "code-studio";
    static constexpr const char* kStoredDraftID = "workflow-draft";
    // For an end of the session: the unsaved text stored with the workflow
    // it belongs to. `done` once written, with the store's reason when the
    // write failed. Without an unsaved text, the one this call stored before
    // is removed.
    using DraftWritten = std::function<void(std::optional<std::string> failure)>;
    void storeUnsavedDraft(services::TARQServices& services, DraftWritten done);
    // Takes back the text an earlier start stored: over its workflow opened
    // again, or as an untitled text. The stored copy goes once the text is
    // back; while this model holds unsaved text of its own it stays stored.
    void adoptStoredDraft(services::TARQServices& services, std::function<void()> done = {});

    // Any error as one line of user text: a parse error's first diagnostic
    // ("Line 12: …", or its bare message without a line), else the error's
    // description through the shared redactor.
    static QString describe(const std::exception_ptr& error);
    static QString describe(const std::exception& error);

    // The text rewritten from its document in `as` (the current format when
    // absent) with the round-trip loss notes; a switch of syntax drops the
    // note about the text being rewritten. Throws the codec's parse error.
    Formatted formatted(std::optional<workflow::WorkflowFormat> as) const;
    // Puts `text` in place, the format first: one undoable edit in the
    // editor's document while it holds the model's text, else the text itself.
    void apply(const QString& text, std::optional<workflow::WorkflowFormat> format);
    DiffPresentation draftDiff(const QString& proposed, const QString& title,
                               std::vector<QString> notes, const QString& acceptTitle) const;
    DiffPresentation unsavedDiff() const;
    // Nothing when either version is not among `versions`.
    std::optional<DiffPresentation> versionDiff(std::int64_t from, std::int64_t to) const;

    // The document changes from one text to another, each parsed in its own
    // detected format; none when either does not parse.
    static std::vector<workflow::WorkflowChange> changes(const QString& old, const QString& proposed);
    // Rows by name, case-insensitive and locale-aware; equal names keep their order.
    static void sortRows(std::vector<persistence::WorkflowRow>& rows);

Q_SIGNALS:
    void changed();
    // The editor text changed (also from the editor itself).
    void textChanged();
    // A validation was sent to the service.
    void validationStarted();
    // save() stored `version` of the workflow; before its `done`.
    void saved(const std::string& workflowID, std::int64_t version);

private:
    void textDidChange();
    void replaceText(const QString& text);
    void setDiagnostics(std::vector<EditorDiagnostic> diagnostics);
    // A save refused while the text has `errors` errors.
    static Notice refusedForErrors(int errors);
    void setHovers(std::vector<EditorHover> hovers);
    void setVersions(std::vector<persistence::WorkflowVersionRow> versions);
    void setWorkflows(std::vector<persistence::WorkflowRow> rows);
    void setOpenID(std::optional<std::string> id);
    void setHasOpenText(bool open);
    // `source` in place of whatever was open, as an untitled text, or with
    // nothing open when not `open`.
    void becomeUntitled(const QString& source, const QString& title, bool open);
    void setStored(const QString& source, std::int64_t version);
    // No open is on its way any more: the checks of reloads that waited run.
    void settleOpens();

    CodeEditorController m_editor;
    services::TARQServices* m_services = nullptr; // borrowed; outlives the model's work
    QTimer m_debounce;
    ui::Generation m_opens;
    std::uint64_t m_savesLanded = 0; // reloads listed before the latest save drop their rows
    bool m_openInFlight = false; // the latest open has not landed yet
    std::vector<std::function<void()>> m_afterOpen; // reload checks waiting for it

    std::vector<persistence::WorkflowRow> m_workflows;
    std::optional<std::string> m_openID;
    bool m_hasOpenText = false;
    QString m_untitledTitle; // what an untitled text is called until it is saved
    // The text a new workflow started with; none for a text brought back.
    std::optional<QString> m_startedAs;
    // storeUnsavedDraft() wrote the stored draft.
    bool m_storedDraft = false;
    QString m_storedSource;
    std::int64_t m_storedVersion = 0;
    QString m_text;
    workflow::WorkflowFormat m_format = workflow::WorkflowFormat::yaml;
    std::vector<EditorDiagnostic> m_diagnostics;
    std::vector<EditorHover> m_hovers;
    int m_validating = 0; // validations waiting for their answer
    bool m_isSaving = false;
    std::vector<persistence::WorkflowVersionRow> m_versions;
    std::optional<std::int64_t> m_staleNotice;
    std::optional<std::int64_t> m_saveQuestion;
    // A version stored elsewhere that the person chose to save on top of;
    // gone when another version is stored or opened here.
    std::optional<std::int64_t> m_savesOver;
    // Orders the writes of the stored draft: an older one never lands last.
    ui::WriteOrder m_draftWrites;
    // Shared with catalogues and validations in flight; never null.
    std::shared_ptr<const std::vector<ToolManifest>> m_tools = std::make_shared<std::vector<ToolManifest>>();
    std::optional<std::pair<QString, CompletionCatalog>> m_catalogCache;
    std::vector<std::string> m_agents;
    bool m_hasLoaded = false;
    std::optional<Notice> m_notice;
    int m_debounceMs = 300;
};

} // namespace tarq::features::code
