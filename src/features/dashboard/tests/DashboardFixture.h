#pragma once

// The dashboard over a services container booted in a temporary data folder
// with the keyring of a private D-Bus session and OpenAI reached at a
// loopback server, the application state started over it.

#include "features/dashboard/DashboardModel.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/PreviewEnvironment.h"
#include "ui/tests/WidgetDrive.h"

#include "persistence/TARQStore.h"
#include "services/TARQServices.h"
#include "services/tests/ServicesFixture.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"

#include <QLabel>
#include <QTest>
#include <QTime>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace tarq::features::dashboard::test {

inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 30000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// A run of `status` queued `hoursAgo` hours ago, started then and, when its
// status is terminal, ended a minute later.
inline RunRecord runAt(const std::string& id, RunStatus status, double hoursAgo) {
    RunRecord run;
    run.id = id;
    run.kind = "agent";
    run.title = "Run " + id;
    run.trigger = "manual";
    run.status = status;
    // "d days and a few hours ago" must fall on the calendar day d days back
    // at any time of day: shortly after midnight the few hours are squeezed
    // into the time since midnight, in the same order.
    const double days = std::floor(hoursAgo / 24);
    double restSeconds = (hoursAgo - 24 * days) * 3600;
    const double sinceMidnight = QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
    constexpr double kFewHours = 4 * 3600;
    if (sinceMidnight < kFewHours)
        restSeconds *= sinceMidnight / kFewHours;
    run.queuedAt = Date::now().addingSeconds(-(days * 24 * 3600 + restSeconds));
    run.startedAt = run.queuedAt;
    if (isTerminal(status))
        run.endedAt = run.queuedAt.addingSeconds(60);
    return run;
}

using ui::test::textOf;

class DashboardFixture : public services::test::ServicesFixture {
protected:
    static constexpr const char* kKey = "sk-dashboard-fixture-0123456789";

    void SetUp() override {
        ServicesFixture::SetUp();
        if (IsSkipped())
            return;
        auto options = this->options();
        options.providerEndpoints = {{ProviderID::openai(), {vendor.url("/v1"), std::nullopt}}};
        container = services::TARQServices::bootstrap(m_paths, options);
    }

    void TearDown() override {
        // Loads and tests still on the pool use the services.
        ui::backgroundPool().waitForDone();
        app.reset();
        if (container)
            container->shutdown();
    }

    // The application state over the container (started).
    ui::AppModel& startApp() {
        if (!app)
            app = ui::PreviewEnvironment::make(container, false);
        return *app;
    }

    // Sources of the container with a permission probe that asks nothing.
    DashboardSources sources() {
        auto made = DashboardSources::over(*container);
        made.permissions = [this] {
            ++probes;
            return PermissionMap{{DesktopPermission::accessibility, desktop::PermissionStatus::granted},
                                 {DesktopPermission::screenRecording, desktop::PermissionStatus::denied}};
        };
        return made;
    }

    void loadAll(DashboardModel& model) {
        const int before = model.loadsStarted();
        model.load();
        ASSERT_TRUE(eventually([&] { return model.loadsStarted() > before && !model.isLoading(); }));
    }

    void save(const RunRecord& run) { container->store().writeRun(run, Date::now()); }

    // The vendor answers "ok" to every chat request.
    void serveVendor() {
        vendor.serveRoutes({
            {"/v1/chat/completions", [](const auto&) {
                 return tarq::test::ScriptedResponse::eventStream({tarq::test::sse(
                     {tarq::test::textChunk("ok"), tarq::test::finishChunk("stop"), "[DONE]"})});
             }},
        });
    }

    tarq::test::LoopbackHTTPServer vendor;
    std::shared_ptr<services::TARQServices> container;
    std::unique_ptr<ui::AppModel> app;
    int probes = 0;
};

} // namespace tarq::features::dashboard::test
