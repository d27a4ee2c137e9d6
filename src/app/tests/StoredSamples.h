#pragma once

#include "features/code/engine/WorkflowSnippets.h"

#include "services/StoreScheduleStore.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include <string>

namespace tarq::app::fixtures {

// A stored workflow of that id, from the blank text the code studio offers.
inline void storeWorkflow(services::TARQServices& container, const std::string& id) {
    std::string text = features::code::WorkflowSnippets::starter();
    const std::string blankID = "id: new-workflow";
    text.replace(text.find(blankID), blankID.size(), "id: " + id);
    container.workflows().save(text, workflow::WorkflowFormat::yaml, "stored");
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
