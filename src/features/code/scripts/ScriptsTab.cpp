#include "features/code/scripts/ScriptsTab.h"

#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/editor/CodeTextView.h"
#include "features/code/scripts/ScriptWorkbenchModel.h"
#include "features/code/scripts/ScriptsView.h"
#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"

#include "ui/manage/FilePanels.h"

#include <QPointer>

namespace tarq::features::code {

ScriptWorkbenchModel& scriptWorkbenchFor(CodeStudioModel& studio) {
    if (auto* existing = studio.findChild<ScriptWorkbenchModel*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new ScriptWorkbenchModel(&studio);
}

QWidget* makeScriptsTab(CodeStudioModel& studio, ui::AppModel& app,
                        services::TARQServices& services, QWidget* parent) {
    ScriptWorkbenchModel& workbench = scriptWorkbenchFor(studio);
    workbench.restore(services);
    auto* view = new ScriptsView(app, services, workbench, studio.console(),
                                 std::make_shared<ui::DialogFilePanels>(parent), parent);
    QPointer<ScriptsView> shown(view);
    studio.replaceScriptBuffer = [shown, &workbench](const QString& text) {
        if (!shown) {
            workbench.setText(text);
            return;
        }
        auto* editor = shown->editor()->textView();
        editor->performEdit(TextRange{0, editor->textLength()}, text);
        workbench.setText(shown->editor()->text());
    };
    return view;
}

void installScriptsTab() { CodeStudioView::makeScriptsTab = makeScriptsTab; }

} // namespace tarq::features::code
