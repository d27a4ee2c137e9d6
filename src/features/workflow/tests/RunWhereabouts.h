#pragma once

// Where a run the studio follows got to, for a wait on it that timed out.

#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/RunDrawer.h"

#include "ui/AppModel.h"

#include "core/Coding.h"

#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include <string>

namespace tarq::features::workflow::test {

// Where the run `model` follows is, for a wait on it that timed out.
inline std::string whereabouts(const WorkflowStudioModel& model) {
    std::string told = "run " + model.activeRunID().value_or("none");
    if (const auto& state = model.runState()) {
        told += ", state " + std::string(enumName(state->status));
        for (const auto& [key, status] : state->steps)
            told += " " + key + "=" + std::string(enumName(status));
        for (const auto& key : state->running)
            told += " running:" + key;
    }
    if (const auto& record = model.runRecord())
        told += ", record " + std::string(enumName(record->status));
    told += model.runOutcome() ? ", outcome in" : ", no outcome";
    told += model.runHandle() ? ", handle held" : ", no handle";
    // An approval that waits with no drawer to answer it in hangs a run's wait.
    told += model.showDrawer() ? ", drawer shown" : ", drawer hidden";
    std::size_t ours = 0;
    for (const auto& request : model.app().pendingApprovals())
        ours += model.activeRunID() && request.access.runID == *model.activeRunID() ? 1 : 0;
    told += ", approvals pending " + std::to_string(model.app().pendingApprovals().size()) + " (" +
            std::to_string(ours) + " of this run)";
    return told;
}

// One pass of a wait on a run: presses `button` ("approval.deny", say) on the
// card the run drawer in `view` shows. A drawer made after the approval came
// opens on its events, as it is meant to; the person sees "Needs you (1)" and
// picks that tab, and so does this.
inline void answerInDrawer(QWidget& view, const char* button) {
    auto* drawer = view.findChild<RunDrawer*>();
    if (!drawer || !drawer->isVisible())
        return;
    if (auto* answer = drawer->findChild<QPushButton*>(button); answer && answer->isVisible()) {
        answer->click();
        return;
    }
    auto* tabs = drawer->findChild<QTabBar*>("workflow.drawer.tabs");
    const int attention = static_cast<int>(DrawerTab::attention);
    if (tabs && drawer->tab() != DrawerTab::attention && tabs->tabText(attention) != RunDrawer::label(DrawerTab::attention, 0))
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(attention).center());
}

} // namespace tarq::features::workflow::test
