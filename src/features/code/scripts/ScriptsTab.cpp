#include "features/code/scripts/ScriptsTab.h"

#include "features/code/scripts/ScriptWorkbenchModel.h"
#include "features/code/scripts/ScriptsView.h"
#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"

#include "ui/manage/FilePanels.h"

namespace tarq::features::code {

ScriptWorkbenchModel& scriptWorkbenchFor(CodeStudioModel& studio) { return studio.scripts(); }

QWidget* makeScriptsTab(CodeStudioModel& studio, ui::AppModel& app,
                        services::TARQServices& services, QWidget* parent) {
    ScriptWorkbenchModel& workbench = scriptWorkbenchFor(studio);
    return new ScriptsView(app, services, workbench, studio.console(),
                           std::make_shared<ui::DialogFilePanels>(parent), parent);
}

void installScriptsTab() { CodeStudioView::makeScriptsTab = makeScriptsTab; }

} // namespace tarq::features::code
