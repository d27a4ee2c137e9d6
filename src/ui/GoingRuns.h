#pragma once

#include "core/RunRecord.h"

#include <QString>

#include <cstddef>
#include <string>
#include <vector>

namespace tarq::ui {

// The runs going now, as every place that counts them says it (the header's
// pill and the sidebar, the Dashboard's Runs tile, the tray, the quit
// question): each unfinished stored run once, by who carries it out. The
// runs of this window's process end with it; the others are the background
// agent's, which a Quit leaves going.
struct GoingRuns {
    std::vector<RunRecord> here;
    std::vector<RunRecord> elsewhere;

    std::size_t total() const noexcept { return here.size() + elsewhere.size(); }
    bool operator==(const GoingRuns&) const = default;
};

// `unfinished` (the store's unfinished runs, in their order) split by
// `executedHere` (the ids this process's run manager carries out). A run
// carried out here whose end is stored, or that is not stored, is not going.
GoingRuns goingRuns(std::vector<RunRecord> unfinished, const std::vector<std::string>& executedHere);

// Where the runs go, for a tooltip or an accessible name: "1 in this
// window, 2 in the background agent"; empty when none goes elsewhere.
QString whereRunsGo(const GoingRuns& runs);

} // namespace tarq::ui
