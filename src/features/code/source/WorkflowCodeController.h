#pragma once

#include "features/code/studio/CodeStudioModel.h"

#include "persistence/WorkflowRow.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarq::ui {
class AppModel;
}
namespace tarq::services {
class TARQServices;
}

namespace tarq::features::code {

// What may replace the editor text: a stored workflow, an untitled text, or
// the open workflow once more from the store.
struct PendingOpen {
    struct Workflow {
        std::string id;
        bool operator==(const Workflow&) const = default;
    };
    struct New {
        QString source;
        QString title = {}; // what the text is called until saved; empty: untitled
        bool operator==(const New&) const = default;
    };
    struct Reload {
        bool operator==(const Reload&) const = default;
    };
    std::variant<Workflow, New, Reload> value;
    bool operator==(const PendingOpen&) const = default;
};

// The Workflows tab's decisions, kept apart from its widgets: which open
// waits for the discard question, following the application-wide selected
// workflow, and the save action. Built with the tab and gone with it; the
// models it works on outlive it. Main thread only.
class WorkflowCodeController : public QObject {
    Q_OBJECT
public:
    WorkflowCodeController(CodeStudioModel& studio, ui::AppModel& app,
                           services::TARQServices& services, QObject* parent = nullptr);

    const std::optional<PendingOpen>& pendingOpen() const noexcept { return m_pending; }
    // Asks for an open: nothing for the open workflow itself, the discard
    // question over unsaved text, else the open at once.
    void request(const PendingOpen& open);
    // Carries an open out. A workflow becomes the app-wide selection; while
    // it opens, the selection's change does not ask again.
    void perform(const PendingOpen& open);
    // The answer "Discard changes": performs the pending open.
    void discard();
    // Drops the pending open and points the app-wide selection back at the
    // workflow in the editor.
    void cancelPending();
    // Opens the app-wide selected workflow when it is listed, differs from the
    // one open or opening, and no question waits.
    void followSelection();
    // The stale-version banner's "Load version N": asks before reloading.
    void askReload();
    // The answers to the save question (a version was stored elsewhere over
    // the one the text came from): load that version (the text goes), store
    // the text as the next version on top of it, or keep editing.
    enum class SaveAnswer { loadSaved, saveMine, keepEditing };
    void answerSaveQuestion(SaveAnswer answer);
    // The save question's words, for the version it is about.
    QString saveQuestionTitle() const;
    // Saves the text as a new version; on success the workflow becomes the
    // app-wide selection and the console notes it, on failure Problems shows.
    // `done` after either.
    void save(std::function<void()> done = {});

    // The title of the discard question.
    QString discardTitle() const;

Q_SIGNALS:
    void pendingOpenChanged();

private:
    void setPending(std::optional<PendingOpen> open);

    CodeStudioModel& m_studio;
    ui::AppModel& m_app;
    services::TARQServices& m_services;
    std::optional<PendingOpen> m_pending;
    std::optional<std::string> m_opening; // the workflow an open is under way for
};

// The Workflows tab's Save, with or without the tab: stores the text as a new
// version; on success the workflow becomes the app-wide selection and the
// console notes it, on failure Problems shows. `done` gets whether it was stored.
void saveWorkflowText(CodeStudioModel& studio, ui::AppModel& app, std::function<void(bool)> done = {});

// A typed line number: spaces and tabs around, an optional sign, ASCII digits,
// within 64 bits; nothing otherwise.
std::optional<std::int64_t> parseLineNumber(const QString& text);
// The editor line of a typed number: below 1 the first, beyond int the last.
int editorLine(std::int64_t number);
// The two versions offered for a comparison: the second-highest and the
// highest number (both the highest with one version; 0 with none).
std::pair<std::int64_t, std::int64_t> compareDefaults(
    const std::vector<persistence::WorkflowVersionRow>& versions);
// "v3 · <date> · <note>", the note part only when there is one.
QString versionLabel(const persistence::WorkflowVersionRow& version);

} // namespace tarq::features::code
