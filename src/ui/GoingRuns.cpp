#include "ui/GoingRuns.h"

#include <QObject>

#include <algorithm>
#include <utility>

namespace tarq::ui {

GoingRuns goingRuns(std::vector<RunRecord> unfinished, const std::vector<std::string>& executedHere) {
    GoingRuns going;
    for (auto& run : unfinished) {
        if (run.endedAt || isTerminal(run.status))
            continue;
        const bool here = std::ranges::find(executedHere, run.id) != executedHere.end();
        (here ? going.here : going.elsewhere).push_back(std::move(run));
    }
    return going;
}

QString whereRunsGo(const GoingRuns& runs) {
    if (runs.elsewhere.empty())
        return {};
    const QString elsewhere = QObject::tr("%1 in the background agent").arg(runs.elsewhere.size());
    if (runs.here.empty())
        return elsewhere;
    return QObject::tr("%1 in this window, ").arg(runs.here.size()) + elsewhere;
}

} // namespace tarq::ui
