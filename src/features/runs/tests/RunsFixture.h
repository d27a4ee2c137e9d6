#pragma once

// The Runs section over a real services container booted in a temporary data
// folder, and the application state over it.

#include "services/TARQServices.h"

#include "persistence/TARQStore.h"
#include "tests/support/TempDir.h"
#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/PreviewEnvironment.h"
#include "ui/ShotRenderer.h"
#include "ui/tests/FakeAppServices.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>

namespace tarq::features::runs::test {

inline const Date kT0 = Date::fromUnixSeconds(1'700'000'000);

inline std::filesystem::path shotsFolder() {
    const char* folder = std::getenv("TARQ_SHOTS_DIR");
    return folder ? std::filesystem::path(folder) : std::filesystem::path("shots");
}

// The picture is exactly `size`: the view is held at that size first.
inline void shoot(QWidget& view, QSize size, const std::string& name, double settle = 0.05) {
    view.setMinimumSize(size);
    for (bool dark : {false, true})
        ui::ShotRenderer::render(view, size, dark, settle,
                                 shotsFolder() / (name + (dark ? "-dark" : "-light") + ".png"));
}

// The height `view` wants at `width`.
inline int heightAt(QWidget& view, int width) {
    const int height = view.heightForWidth(width);
    return height > 0 ? height : view.sizeHint().height();
}

inline RunRecord sampleRun(std::string id, std::string title, RunStatus status, Date queued,
                           std::string kind = "agent") {
    RunRecord run;
    run.id = std::move(id);
    run.title = std::move(title);
    run.kind = std::move(kind);
    run.trigger = "manual";
    run.status = status;
    run.queuedAt = queued;
    run.startedAt = queued.addingSeconds(1);
    if (isTerminal(status))
        run.endedAt = queued.addingSeconds(95);
    return run;
}

class RunsFixture : public ::testing::Test {
protected:
    RunsFixture()
        : services(ui::test::bootContainer(dir / "data")),
          app(ui::PreviewEnvironment::make(services, false)) {}
    // Loads still on the pool use the container.
    ~RunsFixture() override { ui::backgroundPool().waitForDone(); }

    persistence::TARQStore& store() { return services->store(); }

    tarq::test::TempDir dir;
    std::shared_ptr<services::TARQServices> services;
    std::unique_ptr<ui::AppModel> app;
};

} // namespace tarq::features::runs::test
