#include "features/code/scripts/ScriptsTab.h"

#include "features/code/scripts/ScriptWorkbenchModel.h"
#include "features/code/scripts/ScriptsView.h"
#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"

#include "ui/manage/FilePanels.h"

namespace tarq::features::code {

ScriptWorkbenchModel& scriptWorkbenchFor(CodeStudioModel& studio) {
    if (auto* existing = studio.findChild<ScriptWorkbenchModel*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new ScriptWorkbenchModel(&studio);
}

QWidget* makeScriptsTab(CodeStudioModel& studio, ui::AppModel& app,
                        services::TARQServices& services, QWidget* parent) {
    ScriptWorkbenchModel& workbench = scriptWorkbenchFor(studio);
    auto* view = new ScriptsView(app, services, workbench, studio.console(),
                                 std::make_shared<ui::DialogFilePanels>(parent), parent);
    // One undoable edit through the controller's document, on screen or not;
    // before any editor has shown the buffer there is no history to keep.
    studio.replaceScriptBuffer = [&workbench](const QString& text) {
        if (workbench.editor().hasDocument())
            workbench.editor().replaceAll(text);
        else
            workbench.setText(text);
    };
    return view;
}

void installScriptsTab() { CodeStudioView::makeScriptsTab = makeScriptsTab; }

} // namespace tarq::features::code
