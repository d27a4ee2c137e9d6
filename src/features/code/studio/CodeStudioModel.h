#pragma once

#include "features/code/console/ConsoleBuffer.h"
#include "features/code/scripts/ScriptWorkbenchModel.h"
#include "features/code/source/DiffPresentation.h"
#include "features/code/source/WorkflowCodeModel.h"
#include "features/code/studio/AssistantModel.h"

#include "core/ToolManifest.h"

#include <QObject>

#include <optional>

namespace tarq::features::code {

// The code studio's state, one per window, kept while the person visits other
// sections: the Workflows tab's model, the console shared by both tabs, the
// chosen tab and bottom tab, the diff on review (shown in place of the tab)
// and the tool documentation card; the Scripts tab's workbench and the code
// assistant, which reviews its proposals here. Ctrl+click (or Alt-click) in the workflow editor
// shows the card of the tool id clicked, or hides it. `changed` follows every real change. Main
// thread only.
class CodeStudioModel : public QObject {
    Q_OBJECT
public:
    enum class Tab { workflows, scripts };
    enum class BottomTab { problems, console };

    explicit CodeStudioModel(QObject* parent = nullptr);

    WorkflowCodeModel& workflow() noexcept { return m_workflow; }
    ConsoleBuffer& console() noexcept { return m_console; }
    ScriptWorkbenchModel& scripts() noexcept { return m_scripts; }
    AssistantModel& assistant() noexcept { return m_assistant; }

    Tab tab() const noexcept { return m_tab; }
    void setTab(Tab tab);
    BottomTab bottomTab() const noexcept { return m_bottomTab; }
    void setBottomTab(BottomTab tab);
    // Whether the assistant panel is shown beside the tab.
    bool showAssistant() const noexcept { return m_showAssistant; }
    void setShowAssistant(bool shown);
    const std::optional<DiffPresentation>& diff() const noexcept { return m_diff; }
    void setDiff(std::optional<DiffPresentation> diff);
    const std::optional<ToolManifest>& toolDoc() const noexcept { return m_toolDoc; }
    void setToolDoc(std::optional<ToolManifest> manifest);

    // A reformat (no format) or a switch offered as a diff to review; a text
    // that does not parse or is already canonical gets a notice instead.
    void requestFormat(std::optional<workflow::WorkflowFormat> as);
    // Applies the diff's proposal as its acceptance says, then closes it.
    void acceptDiff();
    // Drops the review; no text changes.
    void closeDiff();

    // The assistant's proposal as a diff against its buffer as it is now (the
    // script buffer of the proposal's language, whatever tab is open). Nothing
    // without a proposal.
    void reviewProposal();
    // What the assistant works on: the open tab's buffer, the selection of
    // its editor while one shows it, and for a workflow its problems and the
    // loaded tools.
    AssistantInput assistantInput();

Q_SIGNALS:
    void changed();

private:
    WorkflowCodeModel m_workflow;
    ConsoleBuffer m_console;
    ScriptWorkbenchModel m_scripts;
    AssistantModel m_assistant;
    Tab m_tab = Tab::workflows;
    BottomTab m_bottomTab = BottomTab::problems;
    bool m_showAssistant = false;
    std::optional<DiffPresentation> m_diff;
    std::optional<workflow::WorkflowFormat> m_diffFormat; // the target kept for a pending switch
    WorkbenchLanguage m_diffLanguage = WorkbenchLanguage::python; // of a script proposal on review
    std::optional<ToolManifest> m_toolDoc;
};

} // namespace tarq::features::code
