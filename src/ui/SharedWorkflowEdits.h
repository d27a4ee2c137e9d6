#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarq::ui {

class AppModel;

// Where the Workflow Studio and the Code Studio meet over one workflow: each
// version one of them stores is announced to the other at once (not at its
// next reload, which waits for its screen to show), and the workflow the Code
// Studio holds unsaved text of is known to the Workflow Studio before it
// saves. One per application state, found with sharedWorkflowEditsFor().
// Signals are delivered directly, on the main thread. Main thread only.
class SharedWorkflowEdits : public QObject {
    Q_OBJECT
public:
    enum class Studio { workflow, code };

    explicit SharedWorkflowEdits(QObject* parent = nullptr);

    // `by` stored `version` of the workflow: saved() tells the other studio.
    void announceSaved(Studio by, const std::string& workflowID, std::int64_t version);

    // The workflow the Code Studio holds unsaved text of (none: its text is
    // saved, or is untitled).
    const std::optional<std::string>& codeUnsaved() const noexcept { return m_codeUnsaved; }
    void setCodeUnsaved(std::optional<std::string> workflowID);

    // The Workflow Studio's own list of the workflows it holds unsaved
    // edits of, asked when needed; the studio sets it while it lives.
    void setStudioUnsaved(std::function<std::vector<std::string>()> list);
    // The workflows either studio holds unsaved edits of, each once.
    std::vector<std::string> unsavedWorkflowIDs() const;

    // An import gave these workflows a new version: importChanged() says so
    // of each until a studio loads or saves it (forgetImported).
    void announceImported(const std::vector<std::string>& workflowIDs);
    bool importChanged(const std::string& workflowID) const { return m_imported.contains(workflowID); }
    void forgetImported(const std::string& workflowID);

Q_SIGNALS:
    void saved(tarq::ui::SharedWorkflowEdits::Studio by, const std::string& workflowID,
               std::int64_t version);
    // codeUnsaved() changed.
    void codeUnsavedChanged();
    // importChanged() changed for some workflow.
    void importedChanged();

private:
    std::optional<std::string> m_codeUnsaved;
    std::function<std::vector<std::string>()> m_studioUnsaved;
    std::set<std::string> m_imported;
};

// The application state's one, made on first use.
SharedWorkflowEdits& sharedWorkflowEditsFor(AppModel& app);

} // namespace tarq::ui
