#pragma once

#include "core/RunRecord.h"

#include <QString>

#include <optional>
#include <vector>

namespace tarq::features::runs {

// One fact of the run detail's header: a label, its value and how it is shown.
struct RunFact {
    enum class Kind { text, workflowLink, duration };
    QString label;
    QString value;
    bool mono = false;
    std::optional<QString> copyLabel; // a copy button with this label
    Kind kind = Kind::text;
    bool operator==(const RunFact&) const = default;
};

// The facts of a run, in order, leaving out those it does not have: run id,
// conversation id, parent run, model, workflow (a link), started, ended
// ("Still in flight"; an interrupted run waiting to be recovered says so),
// duration and the wait in the queue (0 when the start
// lies before the queue time, "—" before it started).
std::vector<RunFact> runFacts(const RunRecord& run);

// The banner under the header's top row.
enum class RunBanner { none, recovery, otherProcess };
RunBanner runBanner(const RunRecord& run, bool activeHere);

// The tabs of the run detail, in order.
enum class RunTab { timeline, receipt, usage, console };
QString title(RunTab tab);
std::optional<RunTab> runTabOf(std::string_view raw);

} // namespace tarq::features::runs
