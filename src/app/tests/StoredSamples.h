#pragma once

#include "app/tests/TestShellServices.h"

#include "features/code/engine/WorkflowSnippets.h"

#include "services/StoreScheduleStore.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "persistence/TARQStore.h"

#include <QString>

#include <string>

namespace tarq::app::fixtures {

// A stored workflow of that id, from the blank text the code studio offers
// (which reads a folder), named `name` when one is given.
inline void storeWorkflow(services::TARQServices& container, const std::string& id,
                          const std::string& name = {}) {
    std::string text = features::code::WorkflowSnippets::starter();
    const std::string blankID = "id: new-workflow";
    text.replace(text.find(blankID), blankID.size(), "id: " + id);
    if (!name.empty()) {
        const std::string blankName = "name: New workflow";
        text.replace(text.find(blankName), blankName.size(), "name: \"" + name + "\"");
    }
    container.workflows().save(text, workflow::WorkflowFormat::yaml, "stored");
}

// A name of 200 characters in Latin, Arabic and Hebrew letters with an emoji,
// as a person may give a workflow: one that no line has room for.
inline std::string longWorkflowName() {
    std::string name =
        "Weekly 📊 report of every invoice in the shared folder تقرير أسبوعي عن كل فاتورة "
        "דוח שבועי של כל חשבונית";
    const std::string tail = " and again";
    while (QString::fromStdString(name).size() < 200)
        name += tail;
    return QString::fromStdString(name).left(200).toStdString();
}

// The workflow "long-name" named with longWorkflowName(), and a finished run
// "long-run" of it under that title.
inline void storeLongNamed(services::TARQServices& container) {
    storeWorkflow(container, "long-name", longWorkflowName());
    RunRecord run = makeRun("long-run", longWorkflowName(), RunStatus::succeeded);
    run.kind = "workflow";
    run.workflowID = "long-name";
    run.endedAt = run.startedAt;
    container.store().saveRun(run);
}

// A stored schedule of that workflow, firing on the cron line.
inline void storeSchedule(services::TARQServices& container, const std::string& id, const std::string& workflowID,
                          const std::string& name, const std::string& cron) {
    scheduler::Schedule schedule;
    schedule.id = id;
    schedule.workflowID = workflowID;
    schedule.name = name;
    schedule.trigger = scheduler::TriggerCases::Cron{cron, std::nullopt};
    schedule.createdAt = Date::now();
    container.workflows().scheduleStore().saveSchedule(schedule);
}

} // namespace tarq::app::fixtures
