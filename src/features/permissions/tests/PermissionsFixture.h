#pragma once

// The permissions screen's back end for tests: the services container booted
// in a temporary data folder (real store, policy engine, audit log, tool
// registry) and desktop probes that answer what the test sets.

#include "features/permissions/PermissionsModel.h"

#include "ui/Background.h"
#include "ui/PreviewEnvironment.h"
#include "ui/tests/FakeAppServices.h"

#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "security/PolicyEngine.h"

#include "tests/support/TempDir.h"

#include "core/UUID.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace tarq::features::permissions::test {

// What the probes answer; changed by the test at any time.
struct ProbeAnswers {
    std::atomic<bool> accessibilityOn{false};
    std::atomic<bool> x11{true};
    std::atomic<bool> confined{false};
    std::atomic<bool> notifications{false};
    std::atomic<bool> appBundle{false};
    std::atomic<int> requests{0};
    // While set, the notification probe does not answer: a screen stays loading.
    std::atomic<bool> held{false};
    std::atomic<int> notificationProbes{0}; // started, answered or not
};

inline std::shared_ptr<const desktop::DesktopPermissions>
probesOf(const std::shared_ptr<ProbeAnswers>& answers) {
    desktop::PermissionProbes probes;
    probes.accessibilityBus = [answers] {
        return platform::AccessibilityBusStatus{true, answers->accessibilityOn.load()};
    };
    probes.enableAccessibility = [answers] {
        ++answers->requests;
        answers->accessibilityOn = true;
        return true;
    };
    probes.isX11Session = [answers] { return answers->x11.load(); };
    probes.isConfined = [answers] { return answers->confined.load(); };
    probes.notificationServerAnswers = [answers](std::chrono::milliseconds) {
        ++answers->notificationProbes;
        answers->held.wait(true);
        return answers->notifications.load();
    };
    probes.hasAppBundle = [answers] { return answers->appBundle.load(); };
    return std::make_shared<const desktop::DesktopPermissions>(std::move(probes));
}

// Stores the workflow "waits" (one ten-minute pause) with its permissions
// accepted: a run of it stays in progress until it is stopped.
inline void storeWaitingWorkflow(services::TARQServices& container) {
    container.workflows().save(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: waits, name: Waits}
spec:
  steps:
    - {id: pause, delay: 600}
)",
                               tarq::workflow::WorkflowFormat::yaml);
    const auto review = container.workflows().permissionReview("waits", {});
    container.workflows().acceptPermissions("waits", {}, review.digest);
}

class PermissionsFixture : public ::testing::Test {
protected:
    PermissionsFixture()
        : container(ui::test::bootContainer(folder / "data")),
          answers(std::make_shared<ProbeAnswers>()) {}
    // Reads a screen started on workers may outlive it; the container must outlive them.
    // A probe still held would never let them end, so a test stopped early releases it.
    ~PermissionsFixture() override {
        answers->held = false;
        answers->held.notify_all();
        ui::backgroundPool().waitForDone();
    }

    PermissionsServices services() {
        auto made = PermissionsServices::of(*container);
        made.desktop = probesOf(answers);
        return made;
    }

    // A grant stored through the policy engine.
    PermissionGrant store(Capability capability, GrantScope scope, std::string note = {},
                          std::optional<Date> expiresAt = std::nullopt) {
        PermissionGrant grant;
        grant.id = randomUUIDString();
        grant.capability = std::move(capability);
        grant.scope = std::move(scope);
        grant.maxTier = ApprovalTier::consequential;
        grant.createdAt = Date::now();
        grant.expiresAt = expiresAt;
        grant.source = "user";
        grant.note = std::move(note);
        EXPECT_TRUE(container->policy().add(grant));
        return grant;
    }

    // True once the model has loaded: callers assert it.
    [[nodiscard]] static bool waitLoaded(PermissionsModel& model) {
        return QTest::qWaitFor([&] { return model.isLoaded(); }, 60000);
    }

    tarq::test::TempDir folder;
    std::shared_ptr<services::TARQServices> container;
    std::shared_ptr<ProbeAnswers> answers;
};

} // namespace tarq::features::permissions::test
