#pragma once

#include "app/ShellServices.h"

#include "ui/AppModel.h"
#include "ui/Background.h"

#include "tests/support/TempDir.h"

#include <memory>

namespace tarq::app::fixtures {

// The real services of the shell over a fresh data folder, and the
// application state over them (not started).
struct BootedShell {
    // Screens' background loads still on the pool use the services.
    ~BootedShell() { ui::backgroundPool().waitForDone(); }

    tarq::test::TempDir folder;
    std::unique_ptr<ShellServices> services =
        bootServices(services::TARQPaths{folder.path() / "data"}, BootOptions{.interactive = true});
    std::unique_ptr<ui::AppModel> model = services->makeModel();
};

} // namespace tarq::app::fixtures
