#pragma once

// The screens and sheets the window shows, each with how a person reaches it:
// for the tests that walk them all (the window's minimum size, the fields
// that must keep a long value whole).

#include "ui/AppModel.h"

#include "core/RunRecord.h"

#include <functional>
#include <string>
#include <string_view>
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

// A stored workflow whose name no line has room for, with a run "long-run"
// of it (fixtures::storeLongNamed).
inline constexpr std::string_view kLongNamedWorkflow = "long-name";

// Every section, the screens with a selection, where side panes and toolbars
// fill up, and every pane of Settings. The runs "sample-0" and "long-run" and
// the workflows "weekly-digest" and kLongNamedWorkflow are expected in the store.
std::vector<Screen> everyScreen();

// The Agent page following a run that goes, stored as running and then
// told its usage and `status` live, so that the header shows the run's
// status, Pause and Stop, and the execution panel its usage beside it.
Screen agentWithARunGoing(services::TARQServices& container, std::string label,
                          RunStatus status = RunStatus::running);

// The sheets the sections open over `root`, each shown by its opener; the
// workflows "weekly-digest" and kLongNamedWorkflow are expected in the store.
std::vector<Screen> everySheet(RootView& root, services::TARQServices& container);

} // namespace tarq::app::fixtures
