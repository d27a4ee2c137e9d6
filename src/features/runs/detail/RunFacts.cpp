#include "features/runs/detail/RunFacts.h"

#include "ui/Format.h"

#include <algorithm>

namespace tarq::features::runs {

namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
} // namespace

std::vector<RunFact> runFacts(const RunRecord& run) {
    std::vector<RunFact> facts;
    facts.push_back({"Run id", qs(run.id), true, QStringLiteral("Copy run id")});
    if (run.sessionID)
        facts.push_back({"Conversation id", qs(*run.sessionID), true,
                         QStringLiteral("Copy conversation id")});
    if (run.parentRunID)
        facts.push_back({"Started by run", qs(*run.parentRunID), true,
                         QStringLiteral("Copy parent run id")});
    if (run.model)
        facts.push_back({"Model", qs(run.model->displayString())});
    if (run.workflowID)
        facts.push_back({"Workflow",
                         run.workflowVersion
                             ? QStringLiteral("%1, version %2")
                                   .arg(qs(*run.workflowID))
                                   .arg(*run.workflowVersion)
                             : qs(*run.workflowID),
                         false, std::nullopt, RunFact::Kind::workflowLink});
    facts.push_back({"Started", qs(ui::Format::dateTime(run.startedAt))});
    // A run without an end: going, or interrupted and waiting for a choice to go on.
    QString ended = QStringLiteral("Still in flight");
    if (run.endedAt)
        ended = qs(ui::Format::dateTime(run.endedAt));
    else if (run.status == RunStatus::recoveryRequired)
        ended = QStringLiteral("Not ended: interrupted, waiting to be recovered");
    else if (isTerminal(run.status))
        ended = qs(ui::Format::dateTime(std::nullopt));
    facts.push_back({"Ended", ended});
    facts.push_back({"Duration", {}, false, std::nullopt, RunFact::Kind::duration});
    facts.push_back(
        {"Waited in queue",
         run.startedAt
             ? qs(ui::Format::duration(std::max(0.0, run.startedAt->secondsSince(run.queuedAt))))
             : qs(ui::Format::duration(std::nullopt))});
    return facts;
}

RunBanner runBanner(const RunRecord& run, bool activeHere) {
    if (run.status == RunStatus::recoveryRequired)
        return RunBanner::recovery;
    if (!isTerminal(run.status) && !activeHere)
        return RunBanner::otherProcess;
    return RunBanner::none;
}

QString title(RunTab tab) {
    switch (tab) {
    case RunTab::timeline: return QStringLiteral("Timeline");
    case RunTab::receipt: return QStringLiteral("Receipt");
    case RunTab::usage: return QStringLiteral("Usage");
    case RunTab::console: return QStringLiteral("Console");
    }
    std::unreachable();
}

std::optional<RunTab> runTabOf(std::string_view raw) {
    if (raw == "timeline")
        return RunTab::timeline;
    if (raw == "receipt")
        return RunTab::receipt;
    if (raw == "usage")
        return RunTab::usage;
    if (raw == "console")
        return RunTab::console;
    return std::nullopt;
}

} // namespace tarq::features::runs
