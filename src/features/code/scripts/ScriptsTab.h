#pragma once

class QWidget;

namespace tarq::ui {
class AppModel;
}
namespace tarq::services {
class TARQServices;
}

namespace tarq::features::code {

class CodeStudioModel;
class ScriptWorkbenchModel;

// The studio's one workbench model, which outlives the tab's screen.
ScriptWorkbenchModel& scriptWorkbenchFor(CodeStudioModel& studio);

// The Scripts tab of the code studio: a ScriptsView over the studio's
// workbench and console. The studio screen restores and stores the
// workbench; accepted proposals reach its editor through the workbench.
QWidget* makeScriptsTab(CodeStudioModel& studio, ui::AppModel& app,
                        services::TARQServices& services, QWidget* parent);

// Makes the code studio build its Scripts tab with makeScriptsTab.
void installScriptsTab();

} // namespace tarq::features::code
