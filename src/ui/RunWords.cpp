#include "ui/RunWords.h"

#include "ui/StatusStyle.h"
#include "ui/manage/ManageText.h"

#include "core/Coding.h"

#include <QStringList>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <ranges>
#include <string>
#include <utility>

namespace tarq::ui {

namespace {

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::optional<RunStatus> statusNamed(const JSONValue& data, const char* key) {
    const JSONValue* value = data.isObject() ? data.find(key) : nullptr;
    return value && value->isString() ? enumFromName<RunStatus>(*value->stringValue())
                                      : std::nullopt;
}

// One "[<status>] <title>" line of a plan update.
QString planLineText(std::string_view line) {
    const auto close = line.starts_with('[') ? line.find("] ") : std::string_view::npos;
    if (close == std::string_view::npos)
        return qt(line);
    const auto status = enumFromName<PlanStep::Status>(line.substr(1, close - 1));
    if (!status)
        return qt(line);
    return planStepWords(*status) + QStringLiteral(": ") + qt(line.substr(close + 2));
}

} // namespace

QString stepStatusWords(workflow::StepStatus status) {
    using S = workflow::StepStatus;
    switch (status) {
    case S::pending:
        return QStringLiteral("Pending");
    case S::running:
        return QStringLiteral("Running");
    case S::succeeded:
        return QStringLiteral("Succeeded");
    case S::simulated:
        return QStringLiteral("Simulated");
    case S::skipped:
        return QStringLiteral("Skipped");
    case S::failed:
        return QStringLiteral("Failed");
    case S::timedOut:
        return QStringLiteral("Timed out");
    case S::canceled:
        return QStringLiteral("Canceled");
    case S::notApproved:
        return QStringLiteral("Not approved");
    case S::blockedPermission:
        return QStringLiteral("Permission missing");
    case S::budgetExceeded:
        return QStringLiteral("Budget exceeded");
    case S::recoveryRequired:
        return QStringLiteral("Needs recovery");
    }
    std::unreachable();
}

QString planStepWords(PlanStep::Status status) {
    switch (status) {
    case PlanStep::Status::pending:
        return QObject::tr("Pending");
    case PlanStep::Status::inProgress:
        return QObject::tr("In progress");
    case PlanStep::Status::done:
        return QObject::tr("Done");
    case PlanStep::Status::failed:
        return QObject::tr("Failed");
    case PlanStep::Status::skipped:
        return QObject::tr("Skipped");
    }
    std::unreachable();
}

QString runStatusWords(std::string_view name) {
    const auto status = enumFromName<RunStatus>(name);
    return status ? StatusStyle::of(*status).label : qt(name);
}

namespace {

// The engine numbers a foreach item or a loop iteration from 0 ("iteration 36: " for
// the 37th); a person counts from 1. Returns the iteration as said, or nothing.
std::optional<std::string> iterationContext(std::string_view& text) {
    constexpr std::string_view opening = "iteration ";
    if (!text.starts_with(opening))
        return std::nullopt;
    const auto colon = text.find(": ", opening.size());
    const std::string_view digits = text.substr(opening.size(), colon - opening.size());
    if (colon == std::string_view::npos || digits.empty() || digits.size() > 9 ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    text.remove_prefix(colon + 2);
    return fmt::format("Iteration {}", std::stoll(std::string(digits)) + 1);
}

QString stepErrorText(const std::string& text);

// The store's "Interrupted while RUNNING: …" (also "… RUNNING in the backup
// put back here: …") with the status in the badges' words, in lower case:
// "Interrupted while running: …". Any other text is kept.
std::string interruptedText(std::string text) {
    constexpr std::string_view opening = "Interrupted while ";
    if (!text.starts_with(opening))
        return text;
    const auto end = text.find_first_of(" :", opening.size());
    const auto status = enumFromName<RunStatus>(std::string_view(text).substr(opening.size(), end - opening.size()));
    if (end == std::string::npos || !status)
        return text;
    return text.replace(opening.size(), end - opening.size(),
                        StatusStyle::of(*status).label.toLower().toStdString());
}

} // namespace

QString runErrorText(std::string_view error) {
    // The tool layer's words for a refusal, said to the person who gave it.
    const std::string words = interruptedText(ManageText::personsWords(error));
    std::string_view rest = words;
    QStringList iterations;
    while (const auto iteration = iterationContext(rest))
        iterations << qt(*iteration);
    if (iterations.isEmpty())
        return stepErrorText(words);
    return iterations.join(QStringLiteral(" › ")) + QStringLiteral(" · ") +
           stepErrorText(std::string(rest));
}

namespace {

QString stepErrorText(const std::string& text) {
    constexpr std::string_view opening = "step '";
    if (!text.starts_with(opening))
        return qt(text);
    const auto idEnd = text.find("' ", opening.size());
    const auto statusEnd = idEnd == std::string::npos ? idEnd : text.find(": ", idEnd + 2);
    if (statusEnd == std::string::npos)
        return qt(text);
    const auto status = enumFromName<workflow::StepStatus>(
        std::string_view(text).substr(idEnd + 2, statusEnd - idEnd - 2));
    if (!status)
        return qt(text);
    const QString step = qt(std::string_view(text).substr(opening.size(), idEnd - opening.size()));
    const std::string_view detail = std::string_view(text).substr(statusEnd + 2);
    // The engine's words for a denied approval step; the card denies with no reason.
    if (constexpr std::string_view denied = "approval denied: "; detail.starts_with(denied)) {
        const std::string_view reason = detail.substr(denied.size());
        return QStringLiteral("Step “%1” · %2").arg(step, reason.empty()
                                                             ? QStringLiteral("Denied by you")
                                                             : QStringLiteral("Denied: ") + qt(reason));
    }
    // A container's failure holds its inner step's, and a failed handler's
    // follows the step's own after "; its onError ".
    constexpr std::string_view handler = "; its onError ";
    const auto handled = detail.find(handler);
    QString words = runErrorText(detail.substr(0, handled));
    if (handled != std::string_view::npos) {
        const std::string next(detail.substr(handled + handler.size()));
        const QString handlerWords = stepErrorText(next);
        words += next.starts_with(opening) ? QStringLiteral("; its error handler: ") + handlerWords
                                           : qt(detail.substr(handled));
    }
    return QStringLiteral("Step “%1” · %2: %3").arg(step, stepStatusWords(*status), words);
}

} // namespace

QString stoppedProcessText(const RunRecord& run, Date windowStart) {
    if (run.startedAt.value_or(run.queuedAt) >= windowStart)
        return QStringLiteral("The background agent");
    return QStringLiteral("TARQ (its window or the background agent)");
}

QString simulationText(std::string_view line) {
    constexpr std::string_view answered = " was invoked with dryRun: true and answered ";
    const auto at = line.rfind(answered);
    if (at == std::string_view::npos)
        return qt(line);
    const std::string_view name = line.substr(at + answered.size());
    const auto status = enumFromName<ToolStatus>(name);
    if (!status)
        return qt(line);
    return qt(line.substr(0, at + answered.size() - 1)) + QStringLiteral(" “") +
           StatusStyle::of(*status).label + QStringLiteral("”");
}

namespace {

std::optional<ToolStatus> recordedToolStatus(const JSONValue& data) {
    const JSONValue* value = data.isObject() ? data.find("status") : nullptr;
    const std::string* name = value ? value->asString() : nullptr;
    return name ? enumFromName<ToolStatus>(*name) : std::nullopt;
}

std::optional<std::int64_t> nonZeroExitCode(const JSONValue& output) {
    const JSONValue* exitCode = output.isObject() ? output.find("exitCode") : nullptr;
    const auto code = exitCode ? exitCode->intValue() : std::nullopt;
    return code && *code != 0 ? code : std::nullopt;
}

} // namespace

std::optional<std::int64_t> exitCodeTheWorkflowWentOnPast(const JSONValue& data) {
    const JSONValue* workflow = data.isObject() ? data.find("workflowID") : nullptr;
    const auto status = recordedToolStatus(data);
    if (!workflow || !workflow->isString() || !status)
        return std::nullopt;
    return exitCodeTheWorkflowWentOnPast(*status, data);
}

std::optional<std::int64_t> exitCodeTheWorkflowWentOnPast(ToolStatus status,
                                                          const JSONValue& output) {
    return status == ToolStatus::succeeded ? nonZeroExitCode(output) : std::nullopt;
}

QString wentOnText(std::string_view summary, std::int64_t exitCode) {
    const QString wentOn = QStringLiteral("the workflow went on");
    if (summary.empty())
        return QStringLiteral("Exited with code %1; %2").arg(exitCode).arg(wentOn);
    return qt(summary) + QStringLiteral("; ") + wentOn;
}

std::optional<ToolStatus> shownToolStatus(const JSONValue& data) {
    const auto status = recordedToolStatus(data);
    if (!status)
        return std::nullopt;
    if (exitCodeTheWorkflowWentOnPast(data))
        return status;
    return shownToolStatus(*status, data);
}

ToolStatus shownToolStatus(ToolStatus status, const JSONValue& output) {
    return status == ToolStatus::succeeded && nonZeroExitCode(output) ? ToolStatus::failed : status;
}

QString toolFinishedText(const RunEvent& event) {
    const auto code = exitCodeTheWorkflowWentOnPast(event.data);
    return code ? wentOnText(event.text, *code) : qt(event.text);
}

QString statusChangeText(const RunEvent& event) {
    const auto from = statusNamed(event.data, "from");
    const auto to = statusNamed(event.data, "to");
    if (from && to)
        return StatusStyle::of(*from).label + QStringLiteral(" → ") + StatusStyle::of(*to).label;
    if (const auto status = enumFromName<RunStatus>(event.text))
        return StatusStyle::of(*status).label;
    if (const auto status = statusNamed(event.data, "status"))
        return StatusStyle::of(*status).label;
    return qt(event.text);
}

QString stepFinishedText(const RunEvent& event) {
    const JSONValue* value = event.data.isObject() ? event.data.find("status") : nullptr;
    const std::string* name = value ? value->asString() : nullptr;
    const auto status = name ? enumFromName<workflow::StepStatus>(*name) : std::nullopt;
    if (!status || !event.stepID)
        return qt(event.text);
    const std::string opening = *event.stepID + ": " + *name;
    if (!event.text.starts_with(opening))
        return qt(event.text);
    return qt(*event.stepID + ": ") + stepStatusWords(*status) +
           qt(std::string_view(event.text).substr(opening.size()));
}

QString retryText(const RunEvent& event) {
    if (!event.stepID)
        return qt(event.text);
    // "'<step>' attempt <n> of <m> failed (<detail>); retrying in …"
    const std::string_view text = event.text;
    const std::string opening = "'" + *event.stepID + "' attempt ";
    const auto detailStart = text.find(" failed (");
    const auto detailEnd = text.find("); retrying in ");
    if (!text.starts_with(opening) || detailStart == std::string_view::npos ||
        detailEnd == std::string_view::npos || detailEnd < detailStart)
        return qt(text);
    const std::size_t from = detailStart + std::string_view(" failed (").size();
    const auto status = enumFromName<workflow::StepStatus>(text.substr(from, detailEnd - from));
    if (!status)
        return qt(text);
    return qt(text.substr(0, from)) + stepStatusWords(*status) + qt(text.substr(detailEnd));
}

QString logText(const RunEvent& event) {
    const JSONValue* value = event.data.isObject() ? event.data.find("status") : nullptr;
    const std::string* name = value ? value->asString() : nullptr;
    const auto status = name ? enumFromName<RunStatus>(*name) : std::nullopt;
    const std::string closing = name ? ": " + *name : std::string();
    if (!status || !event.text.ends_with(closing))
        return qt(ManageText::personsWords(event.text));
    return qt(std::string_view(event.text).substr(0, event.text.size() - name->size())) +
           StatusStyle::of(*status).label;
}

QString planText(const RunEvent& event) {
    QStringList lines;
    for (const auto& part : std::views::split(std::string_view(event.text), '\n'))
        lines << planLineText(std::string_view(part.begin(), part.end()));
    return lines.join('\n');
}

} // namespace tarq::ui
