#pragma once

// The scheduler screens over a real services container booted in a temporary
// data folder (no scheduler engine started), with the application state over
// it and two stored workflows: "guarded" declares a permission nobody has
// accepted, "plain" declares none, so it has nothing to accept.

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/PreviewEnvironment.h"
#include "ui/tests/FakeAppServices.h"

#include "services/TARQServices.h"

#include "features/scheduler/TriggerDescriber.h"

#include "tests/support/TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarq::features::scheduler::test {

inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 30000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

class SchedulerFixture : public ::testing::Test {
protected:
    // Loads still on the pool use the container.
    ~SchedulerFixture() override { ui::backgroundPool().waitForDone(); }

    void SetUp() override {
        services = ui::test::bootContainer(folder / "data");
        services->workflows().save(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: guarded, name: Guarded report}
spec:
  permissions:
    filesystem: {read: ["/tmp"]}
  steps:
    - {id: one, set: {a: 1}}
)",
                                   ::tarq::workflow::WorkflowFormat::yaml);
        services->workflows().save(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: plain, name: Plain steps}
spec:
  steps:
    - {id: one, set: {a: 1}}
)",
                                   ::tarq::workflow::WorkflowFormat::yaml);
        model = ui::PreviewEnvironment::make(services, false);
    }

    // A workflow with two parameters, "day" and "count", both defaulted.
    void saveDaily() {
        services->workflows().save(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: daily, name: Daily notes}
spec:
  parameters:
    - {name: day, type: string, default: Mon-nichi}
    - {name: count, type: integer, default: 2}
  steps:
    - {id: one, set: {a: 1}}
)",
                                   ::tarq::workflow::WorkflowFormat::yaml);
    }

    void accept(const std::string& workflowID) {
        const auto review = services->workflows().permissionReview(workflowID, {});
        services->workflows().acceptPermissions(workflowID, {}, review.digest);
    }

    std::vector<persistence::WorkflowRow> workflows() { return services->workflows().list(); }

    static Schedule schedule(std::string id, std::string workflowID, TriggerSpec trigger) {
        Schedule result;
        result.id = std::move(id);
        result.workflowID = std::move(workflowID);
        result.name = "Stored";
        result.trigger = std::move(trigger);
        result.enabled = false;
        result.createdAt = Date::now();
        return result;
    }

    tarq::test::TempDir folder;
    std::shared_ptr<services::TARQServices> services;
    std::unique_ptr<ui::AppModel> model;
};

} // namespace tarq::features::scheduler::test
