#pragma once

// A services container booted in a data folder of its own, for the
// benchmarks of screens and their models: a private keyring service name and
// change signal, so nothing reaches the user's own data. Waits for the
// background work a screen started, then shuts the container down and
// removes the folder.

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/PreviewEnvironment.h"

#include "services/TARQServices.h"

#include "platform/InMemorySignal.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace tarq::bench {

struct BootedServices {
    std::filesystem::path folder;
    std::shared_ptr<services::TARQServices> services;

    // `prepare` may fill the data folder before the container opens it.
    explicit BootedServices(std::string_view name,
                            const std::function<void(const services::TARQPaths&)>& prepare = nullptr)
        : folder(std::filesystem::temp_directory_path() / fmt::format("tarq-{}-{}", name, ::getpid())) {
        const services::TARQPaths paths{folder / "data"};
        if (prepare)
            prepare(paths);
        services::ServiceOptions options;
        options.keychainService = "tarq-bench";
        options.changeSignal = std::make_shared<platform::InMemorySignal>();
        services = services::TARQServices::bootstrap(paths, options);
    }
    ~BootedServices() {
        ui::backgroundPool().waitForDone();
        services->shutdown();
        services.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    BootedServices(const BootedServices&) = delete;
    BootedServices& operator=(const BootedServices&) = delete;
};

// The same with the application state the screens read, started by start()
// once the container is set up, and gone before the container.
struct BootedApp : BootedServices {
    std::unique_ptr<ui::AppModel> app;

    using BootedServices::BootedServices;
    ~BootedApp() {
        ui::backgroundPool().waitForDone();
        app.reset();
    }
    void start() { app = ui::PreviewEnvironment::make(services, false); }
};

// Runs the benchmarks, then `release`: containers kept for the whole run must
// be shut down before exit, when the crypto library they use is already gone.
inline int runBenchmarks(int argc, char** argv, const std::function<void()>& release) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    release();
    return 0;
}

} // namespace tarq::bench
