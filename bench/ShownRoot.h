#pragma once

// The main window's content over a store of many runs, shown at 1280 × 800
// with its first state laid out and painted, for the benchmarks of the
// sections in the window.

#include "BootedServices.h"
#include "WidgetBench.h"

#include "app/RootView.h"
#include "app/ShellServices.h"

#include "ui/Background.h"

#include "persistence/TARQStore.h"

#include <fmt/format.h>

#include <memory>
#include <string_view>

namespace tarq::bench {

struct ShownRoot {
    BootedServices booted;
    std::unique_ptr<app::ShellServices> shell;
    std::unique_ptr<ui::AppModel> model;
    std::unique_ptr<app::RootView> root;

    ShownRoot(std::string_view name, int runs) : booted(name) {
        const Date now = Date::now();
        for (int i = 0; i < runs; ++i) {
            RunRecord run;
            run.id = fmt::format("run-{:05}", i);
            run.kind = "agent";
            run.title = fmt::format("Weekly report {}", i);
            run.trigger = "manual";
            run.status = i % 7 == 0 ? RunStatus::failed : RunStatus::succeeded;
            run.queuedAt = now.addingSeconds(-29.0 * 86400 * i / runs);
            run.startedAt = run.queuedAt;
            run.endedAt = run.queuedAt.addingSeconds(30);
            booted.services->store().writeRun(run, run.queuedAt);
        }
        shell = app::shellServicesOver(booted.services);
        model = shell->makeModel();
        model->setShowOnboarding(false);
        root = std::make_unique<app::RootView>(*model, shell.get(), app::BackgroundAgentControl{},
                                               app::SidebarMemory{});
        root->resize(1280, 800);
        root->show();
        settle();
    }
    ~ShownRoot() {
        root.reset();
        ui::backgroundPool().waitForDone();
        model.reset();
        shell.reset();
    }
    ShownRoot(const ShownRoot&) = delete;
    ShownRoot& operator=(const ShownRoot&) = delete;
};

} // namespace tarq::bench
