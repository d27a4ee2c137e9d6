#pragma once

// The screens and sheets the window shows, each with how a person reaches it:
// for the tests that walk them all (the window's minimum size, the fields
// that must keep a long value whole).

#include "ui/AppModel.h"

#include <functional>
#include <string>
#include <vector>

namespace tarq::services {
class TARQServices;
}

namespace tarq::app {
class RootView;
}

namespace tarq::app::fixtures {

struct Screen {
    std::string label;
    std::function<void(ui::AppModel&)> show;
};

// Every section, the screens with a selection, where side panes and toolbars
// fill up, and every pane of Settings. A run "sample-0" and a workflow
// "weekly-digest" are expected in the store.
std::vector<Screen> everyScreen();

// The sheets the sections open over `root`, each shown by its opener; the
// workflow "weekly-digest" is expected in the store.
std::vector<Screen> everySheet(RootView& root, services::TARQServices& container);

} // namespace tarq::app::fixtures
